// A fresh folder for one test, removed with everything in it at the end.
#pragma once

#include <cstdint>
#include <string>

namespace tessory::testing {

class TempDir final {
 public:
  // Made under $TMPDIR (or /tmp), named after `prefix`.
  explicit TempDir(const std::string& prefix = "tessory");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + relative
  std::string Sub(const std::string& relative) const;

 private:
  std::string path_;
};

// Whole-file helpers for test fixtures.
void WriteFileBytes(const std::string& path, const std::string& bytes);
std::string ReadFileBytes(const std::string& path);
// Bytes 0..n-1 of a fixed pseudo-random sequence (the same for a seed).
std::string PatternBytes(size_t n, uint32_t seed = 1);

}  // namespace tessory::testing
