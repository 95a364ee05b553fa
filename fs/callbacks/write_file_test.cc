// The WriteFile callback's two roads: writes into the cache copy, and the
// file manager's copies streamed to the NAS while they are written.
#include <chrono>
#include <memory>
#include <thread>

#include "fs/table/open_file_table.h"
#include "fs/testing/write_road_test_support.h"
#include "testing/child_process.h"

namespace tessory {
namespace {

constexpr size_t kBlock = 131072;

class WriteFileTest : public WriteRoadTest {
 protected:
  // A process whose image is named as the file manager's.
  uint32_t ExplorerPid() {
    if (!explorer_) {
      explorer_ = std::make_unique<testing::NamedChildProcess>(
          "/bin/sleep", dir_.path(), "nautilus", "120");
    }
    return explorer_->pid();
  }
  int Uploads() const { return LogCount("OK UPLOAD"); }
  size_t ServerSize(const std::string& relative) const {
    return server_->Exists(relative) ? server_->ReadFile(relative).size() : 0;
  }

  std::unique_ptr<testing::NamedChildProcess> explorer_;
};

TEST_F(WriteFileTest, OnlyTheFileManagersCopiesReachTheNasWhileWritten) {
  const std::string bytes = testing::PatternBytes(5 * kBlock + 77, 5);
  struct Case {
    const char* name;
    bool byExplorer;
  };
  for (const Case& c : {Case{"streamed.bin", true}, Case{"local.bin", false}}) {
    SCOPED_TRACE(c.name);
    const std::u16string drive = u"\\" + Utf8ToUtf16(c.name);
    DOKAN_FILE_INFO info{};
    info.ProcessId = c.byExplorer ? ExplorerPid() : testing::CurrentProcessId();
    ASSERT_NE(info.ProcessId, 0u);
    ASSERT_EQ(Open(drive, kReadWrite, CREATE_ALWAYS, &info), 0);
    const int uploads = Uploads();
    ASSERT_EQ(WriteAll(drive, &info, bytes.substr(0, 3 * kBlock), kBlock), 0);
    if (c.byExplorer) {
      // What was written is on its way: the file that will replace the
      // server's at the close grows under a temporary name.
      auto temporaryName = [&] {
        for (const std::string& name : server_->ListFolder("")) {
          if (name.rfind(".tessory-upload-", 0) == 0) return name;
        }
        return std::string();
      };
      for (int wait = 0; wait < 400 && temporaryName().empty(); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
      EXPECT_TRUE(ServerHasSoon(temporaryName(), bytes.substr(0, 3 * kBlock)));
    } else {
      EXPECT_EQ(ServerSize(c.name), 0u);
    }
    for (size_t at = 3 * kBlock; at < bytes.size(); at += kBlock) {
      ASSERT_EQ(Write(drive, &info, at, bytes.substr(at, kBlock)), 0);
    }
    // Reads of the open file see every byte written.
    EXPECT_EQ(ReadBack(drive, &info), bytes);
    Close(drive, &info);

    EXPECT_EQ(server_->ReadFile(c.name), bytes);
    EXPECT_EQ(Uploads(), uploads + 1);  // the stream, or the close's upload
    EXPECT_EQ(CacheCopySize("/" + std::string(c.name)), 0);
    EXPECT_EQ(ReadThroughNewHandle(drive), bytes);
  }
}

TEST_F(WriteFileTest, WritesOutOfOrderEndTheStreamWithoutHarm) {
  const std::string bytes = testing::PatternBytes(4 * kBlock, 6);
  DOKAN_FILE_INFO info{};
  info.ProcessId = ExplorerPid();
  ASSERT_EQ(Open(u"\\order.bin", kReadWrite, CREATE_ALWAYS, &info), 0);
  for (size_t block : {0, 2, 1, 3}) {
    ASSERT_EQ(Write(u"\\order.bin", &info, block * kBlock,
                    bytes.substr(block * kBlock, kBlock)),
              0);
  }
  EXPECT_EQ(ReadBack(u"\\order.bin", &info), bytes);
  Close(u"\\order.bin", &info);
  // The stream stopped at the gap; the whole file went up at the close.
  EXPECT_EQ(server_->ReadFile("order.bin"), bytes);
  EXPECT_EQ(CacheCopySize("/order.bin"), 0);
}

TEST_F(WriteFileTest, AWriteOfNothingSucceedsAtOnce) {
  struct Case {
    const char16_t* drive;
    const char* name;
    uint32_t pid;
  };
  for (const Case& c :
       {Case{u"\\streamed", "streamed", ExplorerPid()},
        Case{u"\\local", "local", testing::CurrentProcessId()}}) {
    SCOPED_TRACE(c.name);
    DOKAN_FILE_INFO info{};
    info.ProcessId = c.pid;
    ASSERT_EQ(Open(c.drive, kReadWrite, CREATE_ALWAYS, &info), 0);
    DWORD written = 123;
    EXPECT_EQ(WriteFile(c.drive, "", 0, &written, 0, &info), 0);
    EXPECT_EQ(written, 0u);
    ASSERT_EQ(Write(c.drive, &info, 0, "after"), 0);
    Close(c.drive, &info);
    EXPECT_EQ(server_->ReadFile(c.name), "after");
  }
}

// A server that refuses files past 100,000 bytes: it says so only at the
// end of the transfer, and that reply decides.
class RefusingServerTest : public WriteFileTest {
 protected:
  void SetUp() override {
    WriteFileTest::SetUp();
    server_->Stop();
    testing::VsftpdOptions options;
    options.maxFileBytes = 100000;
    server_ = std::make_unique<testing::VsftpdServer>(options);
    ASSERT_TRUE(server_->Start());
    Session().ftpPort = server_->port();
  }
};

TEST_F(RefusingServerTest, AStreamTheServerRefusesAtItsEndIsKept) {
  const std::string bytes = testing::PatternBytes(2 * kBlock, 7);
  DOKAN_FILE_INFO info{};
  info.ProcessId = ExplorerPid();
  ASSERT_EQ(Open(u"\\big.bin", kReadWrite, CREATE_ALWAYS, &info), 0);
  ASSERT_EQ(WriteAll(u"\\big.bin", &info, bytes, kBlock), 0);
  Close(u"\\big.bin", &info);

  EXPECT_EQ(sink_.Count(WM_UPLOAD_FAILED), 1);
  EXPECT_TRUE(KeptAs(u"/big.bin", bytes));
  EXPECT_EQ(ReadThroughNewHandle(u"\\big.bin"), bytes);
}

}  // namespace
}  // namespace tessory
