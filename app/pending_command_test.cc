// `tessory-cli pending` and `discard`, run as a user would, against a store
// of kept uploads made the way the drive makes them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "app/cli_test_support.h"
#include "fs/session/mount_session.h"
#include "fs/upload/pending_uploads.h"
#include "platform/win32/file.h"
#include "platform/win32/text.h"
#include "testing/temp_dir.h"

namespace tessory::cli {
namespace {

class PendingCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // XDG_DATA_HOME is set both in this process, where Keep and ListPending run, and in the
    // environment given to each CLI run, so both work on the same temporary store.
    setenv("XDG_DATA_HOME", home_.path().c_str(), 1);
    environment_ = {"XDG_DATA_HOME=" + home_.path()};
  }

  // Keeps `bytes` as the whole content of `path` for an account.
  void Keep(const char16_t* server, int port, const char16_t* user,
            const char16_t* path, const std::string& bytes) {
    // KeepWhole is given no account of its own, so these session fields decide which account the
    // entry is kept for.
    Session().ftpServerName = server;
    Session().ftpPort = port;
    Session().ftpUser = user;
    const std::string source = home_.Sub("source");
    testing::WriteFileBytes(source, bytes);
    // The source file is reopened for reading and handed to KeepWhole as the content to keep; the
    // handle is closed afterwards.
    HANDLE file = CreateFileW(Utf8ToUtf16(source).c_str(), GENERIC_READ, 0,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(KeepWhole(path, file));
    CloseHandle(file);
  }

  int Run(const std::vector<std::string>& arguments) {
    // Both captured outputs are emptied, so each case checks only what its own run printed.
    out_.clear();
    err_.clear();
    return RunCliToEnd(arguments, environment_, home_.path(), &out_, &err_);
  }

  testing::TempDir home_{"tessory-pending-cli"};
  std::vector<std::string> environment_;
  std::string out_, err_;
};

TEST_F(PendingCommandTest, ListsAndDiscardsKeptUploads) {
  EXPECT_EQ(Run({"pending"}), 0);
  EXPECT_EQ(out_, "no upload is waiting\n");

  Keep(u"nas.local", 21, u"kim", u"/docs/report.txt", "twelve bytes");
  Keep(u"nas.local", 21, u"lee", u"/docs/report.txt", "1234");
  // Two accounts share /docs/report.txt; the third entry differs in both port and path.
  Keep(u"nas.local", 2121, u"kim", u"/a.txt", "x");
  EXPECT_EQ(Run({"pending"}), 0);
  EXPECT_NE(out_.find("kim@nas.local:21 /docs/report.txt  12 bytes"),
            std::string::npos)
      << out_;
  EXPECT_NE(out_.find("lee@nas.local:21 /docs/report.txt  4 bytes"),
            std::string::npos);
  EXPECT_NE(out_.find("kim@nas.local:2121 /a.txt  1 bytes"), std::string::npos);

  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char* said;  // in standard output, or in errors when refused
  };
  // The cases run in order and depend on one another. After lee's entry is discarded, the
  // unfiltered discard of /docs/report.txt matches kim alone. A relative path is refused with
  // status 2. --server with port 21 misses /a.txt, which waits only on port 2121.
  const Case cases[] = {
      // Two accounts wait for this path: the user must say which.
      {{"discard", "/docs/report.txt"}, 1, "several accounts"},
      {{"discard", "/nothing.txt"}, 1, "no upload of /nothing.txt"},
      {{"discard", "docs/report.txt"}, 2, "from /"},
      {{"discard", "/docs/report.txt", "--user", "lee"},
       0,
       "discarded lee@nas.local:21 /docs/report.txt"},
      {{"discard", "/docs/report.txt"},
       0,
       "discarded kim@nas.local:21 /docs/report.txt"},
      {{"discard", "/a.txt", "--server", "nas.local:21"}, 1, "no upload"},
      {{"discard", "/a.txt", "--server", "nas.local:2121"},
       0,
       "discarded kim@nas.local:2121 /a.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[1]);
    EXPECT_EQ(Run(c.arguments), c.status);
    // A successful run is checked on standard output, and a refusal on the errors stream.
    const std::string& said = c.status == 0 ? out_ : err_;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
  }
  // By the end every kept entry has been discarded.
  EXPECT_TRUE(ListPending().empty());
}

}  // namespace
}  // namespace tessory::cli
