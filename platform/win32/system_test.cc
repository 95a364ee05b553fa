/*
 * Tests the version, process-image, application-data folder and debug-output calls of system.h
 * against real Linux state. A copied executable is run in a child process, and environment
 * variables are changed around single calls. Helper classes undo what each test changes: the
 * reported version, the child process and environment variables.
 */
#include "platform/win32/system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/win32/error.h"
#include "platform/win32/file.h"
#include "platform/win32/text.h"
#include "testing/temp_dir.h"

namespace {

using tessory::testing::TempDir;
using tessory::testing::WriteFileBytes;

class VersionTest : public ::testing::Test {
 protected:
  // The reported version is process-wide, so each test puts back the 6.2 default for the tests
  // after it.
  void TearDown() override { SetReportedWindowsVersion(6, 2); }

  static OSVERSIONINFOW Read() {
    OSVERSIONINFOW info{};
    // GetVersionExW refuses the record unless this size is set.
    info.dwOSVersionInfoSize = sizeof(info);
    EXPECT_TRUE(GetVersionExW(&info));
    return info;
  }
};

TEST_F(VersionTest, ReportsWhatAnUnmanifestedProgramSees) {
  OSVERSIONINFOW info = Read();
  EXPECT_EQ(info.dwMajorVersion, 6u);
  EXPECT_EQ(info.dwMinorVersion, 2u);
  EXPECT_EQ(info.dwBuildNumber, 9200u);
  EXPECT_EQ(info.dwPlatformId, 2u);
}

TEST_F(VersionTest, TestsCanReportAnotherVersion) {
  SetReportedWindowsVersion(5, 1);
  OSVERSIONINFOW info = Read();
  EXPECT_EQ(info.dwMajorVersion, 5u);
  EXPECT_EQ(info.dwMinorVersion, 1u);
  EXPECT_EQ(info.dwBuildNumber, 2600u);
}

TEST_F(VersionTest, WrongRecordSizeFails) {
  OSVERSIONINFOW info{};
  // Any size other than sizeof(OSVERSIONINFOW) is refused.
  info.dwOSVersionInfoSize = 12;
  EXPECT_FALSE(GetVersionExW(&info));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

// A child process running a copy of a real program under a chosen name.
class ChildProcess final {
 public:
  ChildProcess(const std::string& image, const char* argument) {
    int ready[2];
    // If the pipe cannot be made, pid_ stays -1 and the test's ASSERT on the pid fails.
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      execl(image.c_str(), image.c_str(), argument,
            static_cast<char*>(nullptr));
      // This is reached only when execl fails. _exit ends the child without running the parent's
      // exit handlers.
      _exit(127);
    }
    // The parent closes its own write end, so the read below ends once the child's copy closes, at
    // a successful exec or at _exit.
    close(ready[1]);
    // The pipe closes at the exec, so /proc/PID/exe names the new image.
    char unused;
    while (read(ready[0], &unused, 1) > 0) {
    }
    close(ready[0]);
  }
  ~ChildProcess() {
    if (pid_ > 0) {
      // The child is killed and reaped, so no process or zombie outlives the test.
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

TEST(ProcessImageTest, NamesTheExecutableWithBackslashes) {
  TempDir dir("process-image");
  const std::string image = dir.Sub("explorer.exe");
  // A copy of /bin/sleep under a Windows-style name, so the image path's last part can be checked.
  // The argument 30 keeps it alive for the whole test.
  std::filesystem::copy_file("/bin/sleep", image);
  chmod(image.c_str(), 0755);
  ChildProcess child(image, "30");
  ASSERT_GT(child.pid(), 0);

  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ,
                               FALSE, static_cast<DWORD>(child.pid()));
  ASSERT_NE(process, nullptr);
  char16_t name[MAX_PATH];
  DWORD length = GetProcessImageFileNameW(process, name, MAX_PATH);

  std::u16string expected = Utf8ToUtf16(image);
  for (char16_t& unit : expected) {
    if (unit == u'/') unit = u'\\';
  }
  EXPECT_EQ(std::u16string(name, length), expected);
  // The terminator follows the returned count of units.
  EXPECT_EQ(name[length], 0);
  // What the engine does with it: the text after the last "\".
  std::u16string_view text(name, length);
  EXPECT_EQ(text.substr(text.rfind(u'\\') + 1), u"explorer.exe");

  char16_t small[8];
  // Eight units cannot hold the temp-folder path, so the call fails with
  // ERROR_INSUFFICIENT_BUFFER.
  EXPECT_EQ(GetProcessImageFileNameW(process, small, 8), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_TRUE(CloseHandle(process));
}

TEST(ProcessImageTest, UnknownProcessOrHandleFails) {
  // Above the largest pid Linux hands out (4194304).
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, 4194305u), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Pid 0 is refused by the check for pids of 0 or below.
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, 0), nullptr);

  char16_t name[MAX_PATH];
  EXPECT_EQ(GetProcessImageFileNameW(INVALID_HANDLE_VALUE, name, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Sets an environment variable for one test, restoring it at the end.
class ScopedEnv final {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied, because setenv or unsetenv may invalidate the pointer getenv
    // returned.
    if (const char* old = getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // The name pointer is kept, not copied, so it must outlive the object, as the string literals
  // used here do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(AppDataTest, IsTheXdgDataHome) {
  TempDir dir("appdata");
  struct Case {
    const char* name;
    std::optional<std::string> xdg;  // nullopt: unset
    std::string home;
    int flags;
    HRESULT result;
    std::string path;  // expected on success
  };
  const Case cases[] = {
      {"xdg set", dir.Sub("data"), dir.Sub("home"), CSIDL_FLAG_CREATE, S_OK,
       dir.Sub("data")},
      {"xdg relative is ignored", std::string("rel/data"), dir.Sub("home"),
       CSIDL_FLAG_CREATE, S_OK, dir.Sub("home") + "/.local/share"},
      {"home fallback", std::nullopt, dir.Sub("home2"), CSIDL_FLAG_CREATE, S_OK,
       dir.Sub("home2") + "/.local/share"},
      {"missing without create", dir.Sub("absent"), dir.Sub("home"), 0, E_FAIL,
       ""},
      {"under a file", dir.Sub("file/share"), dir.Sub("home"),
       CSIDL_FLAG_CREATE, E_FAIL, ""},
      {"under a file, not verified", dir.Sub("file/share"), dir.Sub("home"),
       CSIDL_FLAG_CREATE | CSIDL_FLAG_DONT_VERIFY, S_OK, dir.Sub("file/share")},
      {"missing, not verified", dir.Sub("absent"), dir.Sub("home"),
       CSIDL_FLAG_DONT_VERIFY, S_OK, dir.Sub("absent")},
  };
  // The file makes "file/share" a path under a file, which mkdir cannot create.
  WriteFileBytes(dir.Sub("file"), "a file where a folder would be");
  for (const auto& c : cases) {
    // Both variables are set anew for each case and restored at the end of each iteration.
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg ? c.xdg->c_str() : nullptr);
    ScopedEnv home("HOME", c.home.c_str());
    char16_t path[MAX_PATH] = {u'#'};
    EXPECT_EQ(
        SHGetFolderPathW(nullptr, CSIDL_APPDATA | c.flags, nullptr, 0, path),
        c.result)
        << c.name;
    if (c.result != S_OK) continue;
    EXPECT_EQ(Utf16ToUtf8(path), c.path) << c.name;
    // Made where asked, and nothing is made without the verification.
    EXPECT_EQ(std::filesystem::is_directory(c.path),
              (c.flags & CSIDL_FLAG_DONT_VERIFY) == 0)
        << c.name;
  }
}

TEST(DebugOutputTest, WrittenOnlyWhenAsked) {
  {
    ScopedEnv debug("TESSORY_DEBUG", nullptr);
    ::testing::internal::CaptureStderr();
    OutputDebugStringW(u"hidden\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
  ScopedEnv debug("TESSORY_DEBUG", "1");
  ::testing::internal::CaptureStderr();
  // Non-ASCII text is written as its UTF-8 bytes.
  OutputDebugStringW(u"캐시 비움\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "캐시 비움\n");
}

}  // namespace
