/*
 * Stresses a folder, such as a mounted drive, with random file operations and checks them against
 * an in-memory model of name to bytes. Stress draws each choice from a generator seeded with
 * options.seed, and stops at the first failure. At the end it compares the folder's listing and
 * every file's content with the model. A log of the operations is kept, and DescribeNameStress
 * prints its last 20 lines. RunNameStressWorkers forks workers, each with its own subfolder and
 * seed, which report back through pipes. WriteModel writes a model out as plain files.
 */
#include "testing/name_stress.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <set>
#include <sstream>

namespace tessory::testing {
namespace {

// Names are f0 to f5, few enough that writes, renames and removals often meet names already held.
constexpr int kNames = 6;

// Holds the options by reference, so it must not outlive them. RunNameStress uses it as a
// temporary.
class Stress final {
 public:
  explicit Stress(const NameStressOptions& options)
      : options_(options), random_(options.seed) {}

  NameStressResult Run() {
    // The result is not checked: an existing folder is fine, and other problems show at the first
    // open.
    mkdir(options_.folder.c_str(), 0755);
    for (int i = 0; i < options_.operations && result_.failure.empty(); ++i) {
      Step();
    }
    if (result_.failure.empty()) CheckFolder();
    result_.passed = result_.failure.empty();
    // Moves the result out, so Run is meant to be called once.
    return std::move(result_);
  }

 private:
  std::string PathOf(const std::string& name) const {
    return options_.folder + "/" + name;
  }
  // Gives 0 to bound - 1. Content therefore needs options_.maxSize above zero.
  uint64_t Below(uint64_t bound) { return random_() % bound; }
  std::string AnyName() { return "f" + std::to_string(Below(kNames)); }
  // A name the model holds, or "" when it holds none.
  std::string HeldName() {
    if (result_.model.empty()) return "";
    auto it = result_.model.begin();
    // Walks from begin to the k-th held name in the model's order, at most kNames steps.
    std::advance(it, static_cast<long>(Below(result_.model.size())));
    return it->first;
  }
  std::string Content() {
    // Kind 0 (1 in 10) is empty, kinds 1 to 7 (7 in 10) are under 8192 bytes, and kinds 8 and 9 (2
    // in 10) are under maxSize. The bytes are lowercase letters.
    const uint64_t kind = Below(10);
    const uint32_t size =
        kind == 0 ? 0
                  : static_cast<uint32_t>(kind < 8 ? Below(8192)
                                                   : Below(options_.maxSize));
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>('a' + Below(26));
    return bytes;
  }
  void Fail(const std::string& what) {
    if (!result_.failure.empty()) return;
    // Keeps only the first failure. Callers set errno to 0 when no system call failed.
    result_.failure = what + ": " + std::strerror(errno);
  }
  void Log(const std::string& line) { result_.log.push_back(line); }

  bool WriteFile(const std::string& name, const std::string& bytes, int flags) {
    const int fd = open(PathOf(name).c_str(), O_WRONLY | O_CREAT | flags, 0644);
    if (fd < 0) {
      Fail("open " + name);
      return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
      // Writes in blocks of at most 64 KiB, and continues after a short write.
      const size_t block = std::min<size_t>(bytes.size() - done, 65536);
      const ssize_t n = write(fd, bytes.data() + done, block);
      if (n <= 0) {
        Fail("write " + name);
        close(fd);
        return false;
      }
      done += static_cast<size_t>(n);
    }
    // Close is checked too, since a write's failure can surface only there.
    if (close(fd) != 0) {
      Fail("close " + name);
      return false;
    }
    return true;
  }
  bool SetTime(const std::string& name) {
    // Access and modification times are each 1700000000 plus 0 to 999 seconds.
    const timespec times[2] = {
        {1700000000 + static_cast<time_t>(Below(1000)), 0},
        {1700000000 + static_cast<time_t>(Below(1000)), 0}};
    if (utimensat(AT_FDCWD, PathOf(name).c_str(), times, 0) != 0) {
      Fail("set the time of " + name);
      return false;
    }
    return true;
  }
  bool ReadBack(const std::string& name, const std::string& expected) {
    const int fd = open(PathOf(name).c_str(), O_RDONLY);
    if (fd < 0) {
      Fail("open for reading " + name);
      return false;
    }
    std::string bytes;
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, n);
    // n is 0 at end of file and negative on an error.
    const bool readAll = n == 0;
    if (!readAll) Fail("read " + name);
    close(fd);
    // A mismatch gives both sizes. "(other bytes)" marks equal sizes with different content, for
    // example 4096 against 4096.
    if (readAll && bytes != expected) {
      errno = 0;
      Fail("read " + name + " gave " + std::to_string(bytes.size()) +
           " bytes, not the " + std::to_string(expected.size()) + " written" +
           (bytes.size() == expected.size() ? " (other bytes)" : ""));
      return false;
    }
    return readAll;
  }

  void Step() {
    // Case 0 is 1 in 8, cases 1 and 2 together are 2 in 8, and the default (a read) is 1 in 8.
    switch (Below(8)) {
      case 0: {  // a whole new content
        const std::string name = AnyName();
        std::string bytes = Content();
        Log("write " + name + " " + std::to_string(bytes.size()));
        if (WriteFile(name, bytes, O_TRUNC)) result_.model[name] = bytes;
        break;
      }
      case 1:
      case 2: {  // saved through a temporary name, as rsync does
        const std::string name = AnyName();
        const std::string temp =
            "." + name + "." + std::to_string(Below(1000000000));
        std::string bytes = Content();
        Log("save " + name + " via " + temp + " " +
            std::to_string(bytes.size()));
        if (!WriteFile(temp, bytes, O_EXCL) || !SetTime(temp)) break;
        if (rename(PathOf(temp).c_str(), PathOf(name).c_str()) != 0) {
          Fail("rename " + temp + " to " + name);
          break;
        }
        // The model changes only after the rename succeeded.
        result_.model[name] = std::move(bytes);
        break;
      }
      case 3: {  // a time set by name
        const std::string name = HeldName();
        if (name.empty()) break;
        Log("touch " + name);
        SetTime(name);
        break;
      }
      case 4: {  // a rename onto another name, held or not
        const std::string from = HeldName();
        const std::string to = AnyName();
        // A rename onto its own name is skipped.
        if (from.empty() || from == to) break;
        Log("rename " + from + " to " + to);
        if (rename(PathOf(from).c_str(), PathOf(to).c_str()) != 0) {
          Fail("rename " + from + " to " + to);
          break;
        }
        // Reads from's bytes before erasing from. A held "to" is overwritten, as rename replaces
        // it.
        result_.model[to] = std::move(result_.model[from]);
        result_.model.erase(from);
        break;
      }
      case 5: {  // a removal
        const std::string name = AnyName();
        // A held name must unlink. A name the model lacks must fail with ENOENT. Either way the
        // name leaves the model.
        const bool held = result_.model.count(name) != 0;
        Log("unlink " + name + (held ? "" : " (missing)"));
        const int status = unlink(PathOf(name).c_str());
        if (held && status != 0) {
          Fail("unlink " + name);
        } else if (!held && !(status != 0 && errno == ENOENT)) {
          // Cleared so that the message carries no stale error after an unlink that wrongly
          // succeeded.
          if (status == 0) errno = 0;
          Fail("unlink of the missing " + name + " did not say ENOENT");
        }
        result_.model.erase(name);
        break;
      }
      case 6: {  // an append
        const std::string name = HeldName();
        if (name.empty()) break;
        // Appends at most 5000 bytes.
        const std::string more = Content().substr(0, 5000);
        Log("append " + name + " " + std::to_string(more.size()));
        if (WriteFile(name, more, O_APPEND)) result_.model[name] += more;
        break;
      }
      default: {  // a read of the whole file
        const std::string name = HeldName();
        if (name.empty()) break;
        Log("read " + name);
        ReadBack(name, result_.model[name]);
        break;
      }
    }
  }

  void CheckFolder() {
    std::set<std::string> names;
    // A folder that cannot be opened lists nothing, so every held name shows as a mismatch.
    if (DIR* folder = opendir(options_.folder.c_str())) {
      while (dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.insert(name);
      }
      closedir(folder);
    }
    std::set<std::string> expected;
    for (const auto& [name, bytes] : result_.model) expected.insert(name);
    if (names != expected) {
      std::ostringstream text;
      text << "the folder lists";
      for (const auto& name : names) text << " " << name;
      text << "; the model has";
      for (const auto& name : expected) text << " " << name;
      errno = 0;
      Fail(text.str());
      return;
    }
    for (const auto& [name, bytes] : result_.model) {
      // ReadBack has already recorded the failure, so the check stops at the first bad file.
      if (!ReadBack(name, bytes)) return;
    }
  }

  const NameStressOptions& options_;
  std::mt19937_64 random_;
  NameStressResult result_;
};

}  // namespace

NameStressResult RunNameStress(const NameStressOptions& options) {
  return Stress(options).Run();
}

bool WriteModel(const NameStressResult& result, const std::string& folder) {
  // Returns false at the first file that cannot be opened, written whole in one call, or closed.
  // The files before it stay.
  mkdir(folder.c_str(), 0755);
  for (const auto& [name, bytes] : result.model) {
    const std::string path = folder + "/" + name;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    const bool whole = write(fd, bytes.data(), bytes.size()) ==
                       static_cast<ssize_t>(bytes.size());
    if (close(fd) != 0 || !whole) return false;
  }
  return true;
}

std::string DescribeNameStress(const NameStressOptions& options,
                               const NameStressResult& result) {
  std::ostringstream text;
  text << "name stress in " << options.folder << ", seed " << options.seed
       << ", " << options.operations
       << " operations: " << (result.passed ? "passed" : result.failure)
       << "\n";
  // Only the last 20 entries are printed, each numbered by its index in the whole log: a log of 57
  // shows 37 to 56.
  const size_t from = result.log.size() > 20 ? result.log.size() - 20 : 0;
  for (size_t i = from; i < result.log.size(); ++i) {
    text << "  " << i << ": " << result.log[i] << "\n";
  }
  return text.str();
}

std::string RunNameStressWorkers(const NameStressOptions& options, int workers,
                                 const std::string& modelFolder) {
  mkdir(options.folder.c_str(), 0755);
  if (!modelFolder.empty()) mkdir(modelFolder.c_str(), 0755);
  struct Worker {
    pid_t pid = -1;
    int report = -1;  // the read end of the worker's report
  };
  std::vector<Worker> started;
  for (int i = 0; i < workers; ++i) {
    int pipeEnds[2];
    // A failed pipe stops starting further workers, which is reported below.
    if (pipe(pipeEnds) != 0) break;
    const pid_t pid = fork();
    if (pid == 0) {
      // The child does its work with plain calls and leaves with _exit:
      // nothing of the parent's (a test framework, a mounted drive) runs
      // here.
      close(pipeEnds[0]);
      NameStressOptions mine = options;
      // Worker i uses its own subfolder "w<i>" and seed + i, so workers neither share files nor
      // draw the same choices.
      mine.folder = options.folder + "/w" + std::to_string(i);
      mine.seed = options.seed + static_cast<uint64_t>(i);
      const NameStressResult result = RunNameStress(mine);
      std::string report =
          result.passed ? "" : DescribeNameStress(mine, result);
      if (!modelFolder.empty() &&
          !WriteModel(result, modelFolder + "/w" + std::to_string(i))) {
        report += "could not write the model of " + mine.folder + "\n";
      }
      // The worker exits with 0 only when its report is empty and was sent whole.
      const bool sent = write(pipeEnds[1], report.data(), report.size()) ==
                        static_cast<ssize_t>(report.size());
      _exit(report.empty() && sent ? 0 : 1);
    }
    // The parent drops the write end, so the read below sees end of file once the child exits.
    // When fork failed, both ends are closed.
    close(pipeEnds[1]);
    if (pid < 0) {
      close(pipeEnds[0]);
      break;
    }
    started.push_back(Worker{pid, pipeEnds[0]});
  }
  std::string reports;
  if (static_cast<int>(started.size()) != workers) {
    reports = "could not start every worker\n";
  }
  for (const Worker& worker : started) {
    char buffer[4096];
    ssize_t n;
    // Each pipe is read to end of file before its worker is reaped, one worker after another.
    while ((n = read(worker.report, buffer, sizeof buffer)) > 0) {
      reports.append(buffer, static_cast<size_t>(n));
    }
    close(worker.report);
    int status = 0;
    waitpid(worker.pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      // A worker that fails without text, for example one killed by a signal, gets this line only
      // if nothing else was reported.
      if (reports.empty()) reports = "a worker failed without a report\n";
    }
  }
  // An empty string means every started worker passed and all were started.
  return reports;
}

}  // namespace tessory::testing
