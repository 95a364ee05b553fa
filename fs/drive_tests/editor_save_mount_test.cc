// Editors saving through a real mount, on each kind of FTP server: vim in a
// terminal multiplexer, and saves that write a temporary file and rename it
// over the original. An editor records the file's time, size and inode
// after its save and compares them at the next one; any difference is a
// change behind its back to it ("The file has been changed since reading
// it!!!", or E949 when it writes in place).
#include <sys/stat.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "fs/drive_tests/drive_mount_test_support.h"
#include "testing/kernel_caches.h"

namespace tessory {
namespace {

// The standard output of a shell command line.
std::string Output(const std::string& command) {
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return text;
  char buffer[4096];
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
    text.append(buffer, got);
  }
  pclose(pipe);
  return text;
}

// What an editor compares between two saves.
struct Look {
  ino_t inode = 0;
  off_t size = -1;
  timespec mtime{};
};

bool operator==(const Look& a, const Look& b) {
  return a.inode == b.inode && a.size == b.size &&
         a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec;
}

std::ostream& operator<<(std::ostream& out, const Look& look) {
  return out << "inode " << look.inode << ", size " << look.size << ", time "
             << look.mtime.tv_sec << "." << look.mtime.tv_nsec;
}

Look LookAt(const std::string& path) {
  struct stat st {};
  Look look;
  if (stat(path.c_str(), &st) != 0) return look;
  look.inode = st.st_ino;
  look.size = st.st_size;
  look.mtime = st.st_mtim;
  return look;
}

class EditorSaveTest
    : public MountedDriveTest,
      public ::testing::WithParamInterface<testing::FtpServerKind> {
 protected:
  testing::FtpServerKind ServerKind() const override { return GetParam(); }

  void TearDown() override {
    // Every session's server, also one whose editor did not quit.
    for (const std::string& socket : sockets_) {
      Sh("tmux -L " + socket + " kill-server 2>/dev/null");
    }
    MountedDriveTest::TearDown();
  }
  std::string Tmux(const std::string& arguments) const {
    return "tmux -L " + socket_ + " " + arguments;
  }
  std::string Pane() const { return Output(Tmux("capture-pane -p -t ed")); }
  bool ServerHolds(const std::string& name, const std::string& bytes) const {
    try {
      return server_->ReadFile(name) == bytes;
    } catch (const std::exception&) {
      return false;  // between a rename and the new file
    }
  }
  // The server's own time of the file, whole seconds.
  time_t ServerTime(const std::string& name) const {
    struct stat st {};
    EXPECT_EQ(stat(server_->DiskPath(name).c_str(), &st), 0);
    return st.st_mtime;
  }

  // A socket of its own for each vim session: a multiplexer server whose
  // last session ended may still be exiting when the next one starts.
  void NewSocket(int round) {
    socket_ = "tessory-editor-" + std::to_string(getpid()) + "-" +
              std::to_string(round);
    sockets_.push_back(socket_);
  }

  std::string socket_ = "tessory-editor-" + std::to_string(getpid());
  std::vector<std::string> sockets_{socket_};
};

INSTANTIATE_TEST_SUITE_P(Kinds, EditorSaveTest,
                         ::testing::ValuesIn(testing::kAllFtpServerKinds),
                         [](const auto& info) {
                           return testing::FtpServerKindName(info.param);
                         });

// Saves as editors make them, each followed by what an editor's next look
// at the file may meet: a listing of its folder (a file manager, a shell's
// completion, the drive's own re-listing after a delete or rename), the
// kernel dropping the file's inode to reclaim memory, the kernel's time-out.
// A file written in place keeps its inode, which vim's in-place save
// (backupcopy=yes) checks; a file renamed over it shows the inode of the
// temporary file from then on.
TEST_P(EditorSaveTest, ASavedFileLooksTheSameUntilItChanges) {
  struct Case {
    const char* what;
    const char* save;  // a shell command line run in the drive's folder
  };
  const Case cases[] = {
      {"written in place", "printf 'v%d\\n' $N > notes.txt"},
      {"sed -i (a temporary file renamed over it)",
       "sed -i \"s/.*/v$N/\" notes.txt"},
      {"a temporary file renamed over it",
       "printf 'v%d\\n' $N > .notes.txt.tmp && mv .notes.txt.tmp notes.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server_->PutFile("notes.txt", "v0\n");
    for (int n = 1; n <= 2; ++n) {
      const std::string expected = "v" + std::to_string(n) + "\n";
      ASSERT_EQ(Sh("cd " + Quote(drive_) + " && N=" + std::to_string(n) +
                   " && " + c.save),
                0);
      ASSERT_TRUE(ServerHolds("notes.txt", expected));
      const Look saved = LookAt(OnDrive("notes.txt"));
      // The NAS's own time, not this machine's clock: the next listing
      // brings the NAS's.
      EXPECT_EQ(saved.mtime.tv_sec, ServerTime("notes.txt"));
      EXPECT_EQ(saved.size, static_cast<off_t>(expected.size()));
      auto look = [&] { return LookAt(OnDrive("notes.txt")); };
      ASSERT_EQ(Sh("ls -la " + Quote(drive_) + " >/dev/null"), 0);
      EXPECT_EQ(look(), saved);
      // Not root: the kernel keeps what it has, and only the time-out
      // below is met.
      testing::DropUnusedNamesAndInodes();
      EXPECT_EQ(look(), saved);
      // Past the kernel's attribute time-out: the drive answers again.
      std::this_thread::sleep_for(std::chrono::milliseconds(1200));
      EXPECT_EQ(look(), saved);
    }
  }
}

// vim, as a user runs it: open, edit, :w, edit, :w, :q. Its ways of saving:
// by default (a mount in the home folder) it renames the file to its backup
// name and writes a new file; backupcopy=yes copies the file to the backup
// and writes the original in place; backupcopy=no always renames.
TEST_P(EditorSaveTest, VimSavesTwiceWithoutAWarning) {
  if (Sh("command -v vim >/dev/null && command -v tmux >/dev/null") != 0) {
    GTEST_SKIP() << "vim or tmux is missing (scripts/setup.sh installs them)";
  }
  const char* const settings[] = {"", "set backupcopy=yes",
                                  "set backupcopy=no"};
  // Put on the NAS before the drive lists the folder, which shows them.
  for (int round = 0; round < 3; ++round) {
    server_->PutFile("notes" + std::to_string(round) + ".txt", "line one\n");
  }
  int round = 0;
  for (const char* setting : settings) {
    SCOPED_TRACE(setting);
    NewSocket(round);
    const std::string name = "notes" + std::to_string(round++) + ".txt";
    // The test's folder is under /tmp, which vim's 'backupskip' leaves
    // without a backup; a mount in the home folder has one.
    const std::string vim =
        "exec vim -u NONE -i NONE -N --cmd \"set "
        "backupskip=\" --cmd \"" +
        std::string(setting) + "\" " + name;
    ASSERT_EQ(Sh(Tmux("new-session -d -s ed -x 120 -y 30 -c " + Quote(drive_) +
                      " " + Quote(vim))),
              0);
    ASSERT_TRUE(Soon([&] { return Pane().find(name) != std::string::npos; }))
        << Pane();
    std::string text = "line one\n";
    for (const char* line : {"line two", "line three"}) {
      text += std::string(line) + "\n";
      Sh(Tmux("send-keys -t ed 'Go" + std::string(line) +
              "' Escape ':w' Enter"));
      ASSERT_TRUE(Soon([&] {
        return ServerHolds(name, text) &&
               Pane().find("written") != std::string::npos;
      })) << Pane();
      // Time for the drive's own work after the save to show, as between
      // a user's saves.
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      // The kernel may drop the file's inode between saves to reclaim
      // memory; what vim compares at the next save must not change by it.
      testing::DropUnusedNamesAndInodes();
      Sh(Tmux("send-keys -t ed ':echo \"saved\"' Enter"));
    }
    const std::string pane = Pane();
    EXPECT_EQ(pane.find("WARNING"), std::string::npos) << pane;
    EXPECT_FALSE(std::regex_search(pane, std::regex("E[0-9]+:"))) << pane;
    Sh(Tmux("send-keys -t ed ':q' Enter"));
    EXPECT_TRUE(Soon([&] {
      return Sh(Tmux("has-session -t ed") + " 2>/dev/null") != 0;
    })) << Pane();
    EXPECT_TRUE(ServerHolds(name, text));
    EXPECT_FALSE(server_->Exists(name + "~"));
    EXPECT_FALSE(server_->Exists("." + name + ".swp"));
  }
}

}  // namespace
}  // namespace tessory
