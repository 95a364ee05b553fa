/*
 * Runs a seeded random sequence of writes, truncates, reads, reopens, fsyncs and full rereads
 * against one file through POSIX calls. An in-memory copy of what the file should hold is kept,
 * and sizes and bytes are checked against it after each step. Exercise owns the descriptor and
 * that model; RunExercise drives it once and copies the outcome into the result, and
 * DescribeExercise renders it with the numbered operation log. Each operation is logged before it
 * runs, so on failure the last log line is the step that failed.
 */
#include "testing/file_exerciser.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>

namespace tessory::testing {
namespace {

class Exercise final {
 public:
  // Seeding the generator from options.seed makes a seed replay the same choices and lengths.
  Exercise(const ExerciseOptions& options, ExerciseResult* result)
      : options_(options), result_(result), random_(options.seed) {}
  // Closes the descriptor left open when Run stopped at a failure.
  ~Exercise() {
    if (fd_ >= 0) close(fd_);
  }

  const std::string& model() const { return model_; }

  // Opening with O_TRUNC makes the empty model match the file from the start. operationsDone
  // counts only completed steps, so on failure it equals the failing step's index.
  bool Run() {
    fd_ = open(options_.path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    Log("open O_CREAT|O_TRUNC");
    if (fd_ < 0) return Fail("open", errno);
    for (int i = 0; i < options_.operations; ++i) {
      if (!Step()) return false;
      result_->operationsDone = i + 1;
    }
    Log("close");
    const int closed = close(fd_);
    fd_ = -1;
    if (closed != 0) return Fail("close", errno);
    return ReadAllThroughNewDescriptor();
  }

 private:
  // Uniform in [0, below - 1]; below == 0 gives 0, since the range would otherwise wrap. Example:
  // Pick(4) is one of 0, 1, 2, 3.
  uint32_t Pick(uint32_t below) {
    return below == 0
               ? 0
               : std::uniform_int_distribution<uint32_t>(0, below - 1)(random_);
  }
  // Mostly short, sometimes block-sized or longer.
  uint32_t Length() {
    // A quarter of lengths are 1..16, a quarter 1..4096, and half 1..maxTransfer; the result is
    // never 0.
    switch (Pick(4)) {
      case 0:
        return 1 + Pick(16);
      case 1:
        return 1 + Pick(4096);
      default:
        return 1 + Pick(options_.maxTransfer);
    }
  }
  uint64_t Offset(uint64_t limit) {
    return limit == 0
               ? 0
               : static_cast<uint64_t>(Pick(static_cast<uint32_t>(limit)));
  }

  void Log(const std::string& line) { result_->log.push_back(line); }
  // Returns false so callers can write "return Fail(...)"; an errno appends its strerror text.
  bool Fail(const std::string& what, int error = 0) {
    result_->failure = what;
    if (error != 0) result_->failure += ": " + std::string(strerror(error));
    return false;
  }

  bool Step() {
    // Odds: write 30%, truncate 10%, read 25%, reopen 15%, fsync 8%, full reread 12%.
    const uint32_t choice = Pick(100);
    if (choice < 30) return Write();
    if (choice < 40) return Truncate();
    if (choice < 65) return Read();
    if (choice < 80) return Reopen();
    if (choice < 88) return Sync();
    return ReadAllThroughNewDescriptor();
  }

  bool Write() {
    const uint64_t size = model_.size();
    // Offsets reach up to 65535 bytes past the end (capped at maxSize), so writes can leave a gap.
    uint64_t offset =
        Offset(std::min<uint64_t>(size + 65536, options_.maxSize));
    const uint32_t length = Length();
    std::string bytes(length, '\0');
    for (char& byte : bytes) byte = static_cast<char>('a' + Pick(26));
    std::ostringstream line;
    line << "pwrite offset=" << offset << " length=" << length;
    Log(line.str());
    size_t done = 0;
    while (done < length) {
      const ssize_t n = pwrite(fd_, bytes.data() + done, length - done,
                               static_cast<off_t>(offset + done));
      if (n < 0) return Fail("pwrite", errno);
      // Treating a zero-byte write as failure keeps the loop from spinning forever.
      if (n == 0) return Fail("pwrite wrote nothing");
      done += static_cast<size_t>(n);
    }
    // A gap is filled with zero bytes, as a hole reads back. Example: size 10, offset 20, length 5
    // gives a 25-byte model with bytes 10..19 zero.
    if (model_.size() < offset + length) model_.resize(offset + length, '\0');
    model_.replace(offset, length, bytes);
    return CheckSize();
  }

  bool Truncate() {
    const uint64_t size = model_.size();
    uint64_t target = 0;
    // Target: a quarter 0, a quarter grows by up to 65535, half anywhere from 0 to the current
    // size inclusive.
    switch (Pick(4)) {
      case 0:
        target = 0;
        break;
      case 1:
        target = size + Pick(65536);
        break;
      default:
        target = Offset(size + 1);
    }
    target = std::min<uint64_t>(target, options_.maxSize);
    // One truncate in three goes by path, so fstat on the open descriptor must see a change made
    // through the name.
    const bool byName = Pick(3) == 0;
    std::ostringstream line;
    line << (byName ? "truncate(path) " : "ftruncate ") << target;
    Log(line.str());
    const int result =
        byName ? truncate(options_.path.c_str(), static_cast<off_t>(target))
               : ftruncate(fd_, static_cast<off_t>(target));
    if (result != 0) return Fail(byName ? "truncate" : "ftruncate", errno);
    model_.resize(target, '\0');
    return CheckSize();
  }

  bool Read() {
    const uint64_t size = model_.size();
    // Offsets reach up to 99 bytes past the end, so reads at or beyond the end are checked to
    // return nothing.
    const uint64_t offset = Offset(size + 100);
    const uint32_t length = Length();
    std::ostringstream line;
    line << "pread offset=" << offset << " length=" << length;
    Log(line.str());
    return CheckRead(fd_, offset, length);
  }

  // Reads [offset, offset + length) until the end of the file; compares with
  // the model.
  bool CheckRead(int fd, uint64_t offset, uint32_t length) {
    std::string bytes(length, '\0');
    size_t done = 0;
    // A 0 return ends the loop at end of file; short reads are accumulated. substr clamps the
    // expected bytes too: model of 10 bytes, offset 8, length 5 expects 2.
    while (done < length) {
      const ssize_t n = pread(fd, bytes.data() + done, length - done,
                              static_cast<off_t>(offset + done));
      if (n < 0) return Fail("pread", errno);
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    bytes.resize(done);
    const std::string expected =
        offset >= model_.size() ? std::string() : model_.substr(offset, length);
    if (bytes.size() != expected.size()) {
      std::ostringstream why;
      why << "read at " << offset << " of " << length << " returned "
          << bytes.size() << " bytes, the file has " << model_.size();
      return Fail(why.str());
    }
    if (bytes != expected) {
      // The sizes are equal here, so the scan stops at a differing byte inside both strings.
      size_t first = 0;
      while (bytes[first] == expected[first]) ++first;
      std::ostringstream why;
      why << "read at " << offset << " of " << length
          << " differs first at file offset " << offset + first << " (got "
          << static_cast<int>(static_cast<unsigned char>(bytes[first]))
          << ", expected "
          << static_cast<int>(static_cast<unsigned char>(expected[first]))
          << ")";
      return Fail(why.str());
    }
    return true;
  }

  // Called after each step that opens, writes, truncates or syncs, so a size drift shows at the
  // step that caused it.
  bool CheckSize() {
    struct stat st {};
    if (fstat(fd_, &st) != 0) return Fail("fstat", errno);
    if (static_cast<uint64_t>(st.st_size) != model_.size()) {
      std::ostringstream why;
      why << "fstat size " << st.st_size << ", the file has " << model_.size();
      return Fail(why.str());
    }
    return true;
  }

  bool Reopen() {
    // One reopen in five truncates and clears the model; otherwise the contents must survive close
    // and reopen.
    const bool empty = Pick(5) == 0;
    Log(empty ? "close; open O_RDWR|O_TRUNC" : "close; open O_RDWR");
    const int closed = close(fd_);
    // fd_ becomes -1 before the check so the destructor never closes it twice.
    fd_ = -1;
    if (closed != 0) return Fail("close", errno);
    fd_ = open(options_.path.c_str(), O_RDWR | (empty ? O_TRUNC : 0));
    if (fd_ < 0) return Fail("open", errno);
    if (empty) model_.clear();
    return CheckSize();
  }

  bool Sync() {
    Log("fsync");
    if (fsync(fd_) != 0) return Fail("fsync", errno);
    return CheckSize();
  }

  bool ReadAllThroughNewDescriptor() {
    Log("open O_RDONLY; read all; close");
    const int fd = open(options_.path.c_str(), O_RDONLY);
    if (fd < 0) return Fail("open O_RDONLY", errno);
    struct stat st {};
    bool ok = true;
    if (fstat(fd, &st) != 0) {
      ok = Fail("fstat", errno);
    } else if (static_cast<uint64_t>(st.st_size) != model_.size()) {
      std::ostringstream why;
      why << "fstat size of a new descriptor " << st.st_size
          << ", the file has " << model_.size();
      ok = Fail(why.str());
    } else {
      // Asking for one byte more than the model makes any extra byte in the file show as a length
      // mismatch.
      ok = CheckRead(fd, 0, static_cast<uint32_t>(model_.size() + 1));
    }
    // A close failure is recorded only when nothing failed before, keeping the first failure.
    if (close(fd) != 0 && ok) ok = Fail("close O_RDONLY", errno);
    return ok;
  }

  // A reference: the options must outlive the Exercise, as RunExercise ensures.
  const ExerciseOptions& options_;
  ExerciseResult* const result_;
  std::mt19937_64 random_;
  int fd_ = -1;
  std::string model_;
};

}  // namespace

ExerciseResult RunExercise(const ExerciseOptions& options) {
  ExerciseResult result;
  Exercise exercise(options, &result);
  result.passed = exercise.Run();
  // The model is copied even on failure, for diagnosis.
  result.model = exercise.model();
  return result;
}

std::string DescribeExercise(const ExerciseOptions& options,
                             const ExerciseResult& result) {
  std::ostringstream text;
  text << "exercise of " << options.path << ", seed " << options.seed << ": "
       << (result.passed ? "passed" : "FAILED: " + result.failure) << " after "
       << result.operationsDone << " of " << options.operations
       << " operations\n";
  for (size_t i = 0; i < result.log.size(); ++i) {
    text << "  " << i << ": " << result.log[i] << "\n";
  }
  return text.str();
}

}  // namespace tessory::testing
