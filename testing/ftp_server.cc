#include "testing/ftp_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "testing/ftp_server_ports.h"

namespace tessory::testing {
namespace {

constexpr char kSlotFolder[] = "/tmp/tessory-vsftpd-slots";
constexpr int kLaunchAttempts = 20;
constexpr auto kStartTimeout = std::chrono::seconds(10);
constexpr auto kStopTimeout = std::chrono::seconds(5);

bool CanBindLoopback(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

bool AcceptsConnections(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// Locks a free slot file; returns its descriptor and the slot's control
// port, or -1. Slots are tried from a random one on.
int LockSlot(int firstTried, uint16_t* port) {
  mkdir(kSlotFolder, 01777);
  chmod(kSlotFolder, 01777);
  for (int i = 0; i < kSlotCount; ++i) {
    const int slot = (firstTried + i) % kSlotCount;
    const std::string path =
        std::string(kSlotFolder) + "/" + std::to_string(slot);
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      continue;
    }
    const uint16_t control =
        static_cast<uint16_t>(kPortBase + slot * kSlotPorts);
    if (!CanBindLoopback(control)) {  // taken by something outside the harness
      close(fd);
      continue;
    }
    *port = control;
    return fd;
  }
  return -1;
}

// The text of a /proc file, or "" when the process has gone. Read with
// read(2): a process that ends while its file is read makes the read fail
// (ESRCH), which a std::ifstream would turn into an exception.
std::string ReadProcFile(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

// The ids of every process below `root`, parents before children.
std::vector<pid_t> Descendants(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* e = readdir(proc)) {
      const pid_t pid = static_cast<pid_t>(atoi(e->d_name));
      if (pid <= 0) continue;
      const std::string text =
          ReadProcFile("/proc/" + std::string(e->d_name) + "/stat");
      // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
      const size_t close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 1));
      std::string state;
      pid_t ppid = 0;
      rest >> state >> ppid;
      children.emplace(ppid, pid);
    }
    closedir(proc);
  }
  std::vector<pid_t> out;
  std::vector<pid_t> queue{root};
  for (size_t i = 0; i < queue.size(); ++i) {
    auto [begin, end] = children.equal_range(queue[i]);
    for (auto it = begin; it != end; ++it) {
      queue.push_back(it->second);
      out.push_back(it->second);
    }
  }
  return out;
}

// Whether the process exists and has not died yet.
bool IsAlive(pid_t pid) {
  const std::string text =
      ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() &&
         text[close + 2] != 'Z' && text[close + 2] != 'X';
}

void Check(bool ok, const std::string& what) {
  if (!ok) {
    throw std::runtime_error(what + ": " + std::string(strerror(errno)));
  }
}

}  // namespace

FtpServer::FtpServer(FtpServerOptions options)
    : options_(std::move(options)), base_("tessory-ftpd") {
  root_ = base_.Sub("root");
  // The user reaches its root through base_: it must be searchable.
  Check(chmod(base_.path().c_str(), 0755) == 0, "chmod " + base_.path());
  Check(mkdir(root_.c_str(), 0755) == 0 || errno == EEXIST, "mkdir " + root_);
  Check(mkdir(base_.Sub("empty").c_str(), 0755) == 0, "mkdir empty");
  if (options_.diskBytes != 0) {
    const std::string data =
        "size=" + std::to_string(options_.diskBytes) + ",mode=0755";
    Check(mount("tmpfs", root_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                data.c_str()) == 0,
          "mount tmpfs on " + root_);
    diskMounted_ = true;
  }
  if (const passwd* user = getpwnam(kFtpTestUser)) {
    uid_ = user->pw_uid;
    gid_ = user->pw_gid;
    HandOver(root_);
  }
}

FtpServer::~FtpServer() {
  Stop();
  if (diskMounted_) umount2(root_.c_str(), MNT_DETACH);
  if (slotFd_ >= 0) close(slotFd_);
}

std::string FtpServer::DiskPath(const std::string& relative) const {
  return relative.empty() ? root_ : root_ + "/" + relative;
}

std::string FtpServer::Log() const {
  std::string text;
  for (const char* name : {"server.log", "system.log"}) {
    std::ifstream in(base_.Sub(name));
    text.append(std::istreambuf_iterator<char>(in),
                std::istreambuf_iterator<char>());
  }
  return text;
}

::testing::AssertionResult FtpServer::Start() {
  if (running()) return ::testing::AssertionSuccess();
  if (geteuid() != 0) {
    return ::testing::AssertionFailure() << "the FTP test server needs root";
  }
  if (uid_ == 0) {
    return ::testing::AssertionFailure()
           << "no user " << kFtpTestUser << ": run scripts/ftp_test_account.sh";
  }
  if (slotFd_ >= 0) return Launch();  // a restart keeps its port

  std::random_device device;
  const int first = static_cast<int>(device() % kSlotCount);
  ::testing::AssertionResult last = ::testing::AssertionFailure() << "no slot";
  for (int attempt = 0; attempt < kLaunchAttempts; ++attempt) {
    slotFd_ = LockSlot(first + attempt * 7, &port_);
    if (slotFd_ < 0) break;
    last = Launch();
    if (last) return last;
    close(slotFd_);  // the port was taken after all: the next slot
    slotFd_ = -1;
  }
  return last;
}

::testing::AssertionResult FtpServer::Launch() {
  std::vector<std::string> args;
  if (::testing::AssertionResult configured = Configure(&args); !configured) {
    return configured;
  }
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  const char* name = FtpServerKindName(options_.kind);

  // Everything the child needs is ready before fork: between fork and exec
  // only system calls are made.
  const std::string logPath = base_.Sub("server.log");
  const int log =
      open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (log < 0)
    return ::testing::AssertionFailure() << "cannot open " << logPath;
  const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  rlimit fileLimit{options_.maxFileBytes, options_.maxFileBytes};

  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // A test process that dies without its destructors (killed at a
    // time-out, crashed) takes its server along.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (options_.maxFileBytes != 0) {
      // Writes past the limit fail with EFBIG (the signal, ignored across
      // exec, would otherwise end the session): the server refuses the
      // upload at its end.
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      sigaction(SIGXFSZ, &ignore, nullptr);
      setrlimit(RLIMIT_FSIZE, &fileLimit);
    }
    dup2(devNull, 0);
    dup2(log, 1);
    dup2(log, 2);
    close_range(3, ~0u, 0);  // the test's own sockets stay the test's
    execv(argv[0], const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  close(log);
  if (devNull >= 0) close(devNull);
  if (pid < 0) return ::testing::AssertionFailure() << "fork failed";
  pid_ = pid;

  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return ::testing::AssertionFailure()
             << name << " on port " << port_ << " ended at start: " << Log();
    }
    if (AcceptsConnections(port_)) return ::testing::AssertionSuccess();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Stop();
  return ::testing::AssertionFailure()
         << name << " on port " << port_ << " did not start: " << Log();
}

std::vector<pid_t> FtpServer::FreezeTree() {
  kill(pid_, SIGSTOP);
  std::vector<pid_t> frozen;
  for (;;) {
    bool grew = false;
    for (pid_t p : Descendants(pid_)) {
      if (std::find(frozen.begin(), frozen.end(), p) == frozen.end()) {
        kill(p, SIGSTOP);
        frozen.push_back(p);
        grew = true;
      }
    }
    if (!grew) return frozen;
  }
}

void FtpServer::Pause() {
  if (pid_ > 0) FreezeTree();
}

void FtpServer::Resume() {
  if (pid_ <= 0) return;
  for (pid_t p : Descendants(pid_)) kill(p, SIGCONT);
  kill(pid_, SIGCONT);
}

void FtpServer::Stop() {
  if (pid_ <= 0) return;
  // Frozen first, so nothing forks while the tree is being ended.
  const std::vector<pid_t> tree = FreezeTree();
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  for (pid_t p : tree) kill(p, SIGKILL);
  // The sessions are not our children: wait until each has died (a zombie
  // holds no sockets or files any more); the system reaps them.
  const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
  for (pid_t p : tree) {
    while (IsAlive(p) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  pid_ = -1;
}

void FtpServer::HandOver(const std::string& path) const {
  Check(chown(path.c_str(), uid_, gid_) == 0, "chown " + path);
}

void FtpServer::PutFolder(const std::string& relative) const {
  std::string path = root_;
  size_t start = 0;
  while (start < relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    if (end > start) {
      path += "/" + relative.substr(start, end - start);
      if (mkdir(path.c_str(), 0755) == 0) {
        HandOver(path);
      } else {
        Check(errno == EEXIST, "mkdir " + path);
      }
    }
    start = end + 1;
  }
}

void FtpServer::PutFile(const std::string& relative,
                        const std::string& bytes) const {
  const size_t slash = relative.rfind('/');
  if (slash != std::string::npos) PutFolder(relative.substr(0, slash));
  const std::string path = DiskPath(relative);
  WriteFileBytes(path, bytes);
  HandOver(path);
}

std::string FtpServer::ReadFile(const std::string& relative) const {
  return ReadFileBytes(DiskPath(relative));
}

bool FtpServer::Exists(const std::string& relative) const {
  struct stat st;
  return lstat(DiskPath(relative).c_str(), &st) == 0;
}

std::vector<std::string> FtpServer::ListFolder(
    const std::string& relative) const {
  std::vector<std::string> names;
  DIR* dir = opendir(DiskPath(relative).c_str());
  Check(dir != nullptr, "opendir " + DiskPath(relative));
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

void FtpServer::MakeReadOnly(const std::string& relative) const {
  const std::string path = DiskPath(relative);
  struct stat st;
  Check(stat(path.c_str(), &st) == 0, "stat " + path);
  Check(chmod(path.c_str(), S_ISDIR(st.st_mode) ? 0555 : 0444) == 0,
        "chmod " + path);
}

}  // namespace tessory::testing
