// What tessory-cli prints of uploads. On a terminal, one line per file that
// is rewritten in place as the bytes go (carriage return, the name, the
// percentage, the bytes); elsewhere (a file, a pipe, a log) nothing while
// the bytes go and one line per file once it is on the NAS. "100%" is
// printed only when the server has confirmed the whole file: until then the
// percentage stops at 99, even with every byte sent.
#pragma once

#include <cstdint>
#include <string>

namespace tessory::cli {

class UploadLines final {
 public:
  explicit UploadLines(bool terminal) : terminal_(terminal) {}

  // `sent` of `total` bytes of `path` (UTF-8) are on their way. The text to
  // write, often none.
  std::string Progress(const std::string& path, int64_t total, int64_t sent);
  // The server confirmed `path`, `size` bytes (-1: not known here). The
  // text to write: the file's line, ended.
  std::string Confirmed(const std::string& path, int64_t size);
  // Any other line is about to be written: the text that ends a progress
  // line left open first, often none.
  std::string BeforeOtherLine();

 private:
  const bool terminal_;
  // A terminal's progress line is open (not ended by a newline), for
  // openPath_ at openPercent_.
  bool open_ = false;
  std::string openPath_;
  int openPercent_ = -1;
};

}  // namespace tessory::cli
