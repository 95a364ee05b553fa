// The connection sequence against real peers: a vsftpd of the test's own,
// the DDNS service stand-in and the NAS's character-set page on loopback,
// the system resolver (names under .localhost are loopback), and a real
// mount of the drive.
#include "connect/connection_controller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "connect/connect_error.h"
#include "fs/engine.h"
#include "fs/session/mount_session.h"
#include "fs/upload/pending_uploads.h"
#include "platform/dokan/dokan.h"
#include "platform/win32/file.h"
#include "platform/win32/text.h"
#include "platform/wininet/ftp_tls.h"
#include "testing/hosts_file.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/vsftpd_server.h"
#include "tools/charset_page.h"
#include "tools/ddns_stand_in.h"
#include "tools/loopback_peer.h"

namespace tessory {
namespace {

namespace stdfs = std::filesystem;

constexpr uint32_t kAttemptWaitMs = 30000;
const std::string kSaysConnecting = "status:서버와 연결 중";
const std::string kSaysConnected = "status:서버에 정상연결 됨";
const std::string kSaysDisconnecting = "status:서버와 연결종료 중";
const std::string kSaysNotConnected = "status:서버에 연결되지 않음";

std::string Message(int code) {
  return "message:" + Utf16ToUtf8(ConnectErrorMessage(code));
}

// Every call of the controller, one line each, in order.
class Recorder final : public ConnectionListener {
 public:
  void ShowStatus(const std::u16string& text) override {
    Add("status:" + Utf16ToUtf8(text));
  }
  void ShowMessage(const std::u16string& text) override {
    Add("message:" + Utf16ToUtf8(text));
  }
  void EnableControl(Control control, bool enabled) override {
    const char* name = control == Control::kConnect      ? "connect"
                       : control == Control::kDisconnect ? "disconnect"
                                                         : "inputs";
    Add(std::string("enable:") + name + (enabled ? ":1" : ":0"));
  }
  void ShowTransfer(const std::u16string& file,
                    const std::u16string& percentText, int position) override {
    Add("transfer:" + Utf16ToUtf8(file) + ":" + Utf16ToUtf8(percentText) + ":" +
        std::to_string(position));
  }
  void ShowUploadFailure(const std::u16string& text) override {
    Add("failure:" + Utf16ToUtf8(text));
  }
  void DriveAppeared(const std::u16string& folder,
                     bool openFolderWindow) override {
    Add("drive:" + Utf16ToUtf8(folder) +
        (openFolderWindow ? ":open" : ":quiet"));
  }
  void ShowUploadQueue(uint32_t done, uint32_t waiting,
                       uint64_t bytes) override {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back({done, waiting, bytes});
  }

  struct Queue {
    uint32_t done;
    uint32_t waiting;
    uint64_t bytes;
  };
  std::vector<Queue> QueueCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_;
  }

  // The lines so far, without the upload progress (its count depends on
  // the blocks sent).
  std::vector<std::string> Steps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> steps;
    for (const std::string& line : lines_) {
      if (line.rfind("transfer:/", 0) != 0) steps.push_back(line);
    }
    return steps;
  }
  bool Saw(const std::string& line) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& seen : lines_) {
      if (seen == line) return true;
    }
    return false;
  }
  bool WaitFor(const std::string& line, int milliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    return added_.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] {
      for (const std::string& seen : lines_) {
        if (seen == line) return true;
      }
      return false;
    });
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
    queue_.clear();
  }

 private:
  void Add(std::string line) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(std::move(line));
    }
    added_.notify_all();
  }

  mutable std::mutex mutex_;  // guards lines_ and queue_; a leaf lock
  std::condition_variable added_;
  std::vector<std::string> lines_;
  std::vector<Queue> queue_;  // the background queue's calls
};

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "\n  " + line;
  return text;
}

// Polls `done` for up to `milliseconds`.
bool Eventually(const std::function<bool()>& done, int milliseconds = 10000) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(milliseconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The NAS (vsftpd) registered as "nas1" with the DDNS stand-in, its
// character-set page saying "utf-8", and the inputs of a good attempt on
// drive X under a mount root of the test's own.
class ConnectionControllerTest : public ::testing::Test {
 public:  // the case tables arrange through the members
  void SetUp() override {
    // The store of kept uploads and the default folders live here.
    dataHome_.emplace("XDG_DATA_HOME", dir_.Sub("data"));
    ASSERT_TRUE(server_.Start());
    std::string error;
    ASSERT_TRUE(page_.Start(0, &error)) << error;
    ASSERT_TRUE(service_.Start(0, &error)) << error;
    ASSERT_TRUE(PrepareEngine());
    DokanSetMountRoot(Utf8ToUtf16(dir_.Sub("mnt")).c_str());
    Arrange();
  }

  void TearDown() override {
    controller_.reset();
    dataHome_.reset();
  }
  std::optional<testing::ScopedEnv> dataHome_;

  // The good attempt's settings, again.
  void Arrange() {
    config_ = peers::LoopbackServiceConfig();
    config_.port = service_.port();
    service_.Register("nas1.qt.localhost", PortsOf(server_.port()));
    page_.SetBody("utf-8");
    inputs_ = ConnectInputs{};
    inputs_.hostLabel = u"nas1";
    inputs_.user = Utf8ToUtf16(testing::kFtpTestUser);
    inputs_.password = Utf8ToUtf16(testing::kFtpTestPassword);
    inputs_.driveLetter = u'X';
    inputs_.cacheFolder = Utf8ToUtf16(Cache());
    recorder_.Clear();
  }

  // The stand-in's answer for a NAS with this FTP port and the page's port.
  std::string PortsOf(uint16_t ftpPort) const {
    return std::to_string(ftpPort) + "/" + std::to_string(page_.port());
  }

  ConnectionController& Controller() {
    if (!controller_) {
      controller_ = std::make_unique<ConnectionController>(config_, recorder_);
    }
    return *controller_;
  }

  // One attempt that ends without a drive: OnConnect, then the wait for
  // its end.
  ::testing::AssertionResult AttemptToItsEnd() {
    if (!Controller().OnConnect(inputs_)) {
      return ::testing::AssertionFailure() << "refused" << Dump();
    }
    if (!Controller().WaitUntilIdle(kAttemptWaitMs)) {
      return ::testing::AssertionFailure() << "still running" << Dump();
    }
    return ::testing::AssertionSuccess();
  }

  ::testing::AssertionResult ConnectAndWait() {
    if (!Controller().OnConnect(inputs_)) {
      return ::testing::AssertionFailure() << "refused" << Dump();
    }
    if (!recorder_.WaitFor(kSaysConnected, kAttemptWaitMs)) {
      return ::testing::AssertionFailure() << "not connected" << Dump();
    }
    return ::testing::AssertionSuccess();
  }

  void DisconnectAndWait() {
    ASSERT_TRUE(Controller().OnDisconnect());
    ASSERT_TRUE(Controller().WaitUntilIdle(kAttemptWaitMs)) << Dump();
    EXPECT_FALSE(DokanIsDriveInUse(u'X'));
  }

  std::string Dump() const { return Lines(recorder_.Steps()); }
  std::string Cache() const { return dir_.Sub("cache"); }
  std::string MountFolder() const { return dir_.Sub("mnt/X"); }

  static std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(folder)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // The names in the cache folder, the program's marker aside.
  std::set<std::string> CacheContents() const {
    std::set<std::string> names;
    for (const auto& entry : stdfs::recursive_directory_iterator(Cache())) {
      const std::string name = entry.path().filename().string();
      if (name != ".tessory-cache") names.insert(name);
    }
    return names;
  }

  // The steps of an attempt that fails with `code` before anything is
  // mounted.
  static std::vector<std::string> FailedSteps(int code, bool shown = true) {
    std::vector<std::string> steps = {kSaysConnecting, "enable:connect:0"};
    if (shown) steps.push_back(Message(code));
    steps.push_back(kSaysNotConnected);
    steps.push_back("enable:connect:1");
    return steps;
  }

  testing::TempDir dir_{"controller"};
  testing::VsftpdServer server_;
  peers::CharsetPage page_;
  peers::DdnsStandIn service_{peers::LoopbackServiceConfig()};
  DdnsServiceConfig config_;
  ConnectInputs inputs_;
  Recorder recorder_;
  std::unique_ptr<ConnectionController> controller_;
};

TEST_F(ConnectionControllerTest, ConnectsByLabelServesTheDriveAndDisconnects) {
  server_.PutFile("readme.txt", "hello from the NAS\n");
  server_.PutFolder("docs");
  server_.PutFile("docs/한글 문서.txt", "한글");
  ASSERT_TRUE(ConnectAndWait());
  EXPECT_TRUE(Controller().connected());
  EXPECT_EQ(Session().connectionState.load(), kConnected);
  EXPECT_EQ(Session().ftpServerName, u"nas1.qt.localhost");
  EXPECT_EQ(Session().ftpPort, server_.port());
  const auto requests = service_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].ddnsName, "nas1.qt.localhost");
  EXPECT_EQ(requests[0].problem, "");

  // The drive as every program sees it.
  EXPECT_EQ(Names(MountFolder()),
            (std::set<std::string>{"docs", "readme.txt"}));
  EXPECT_EQ(Names(MountFolder() + "/docs"),
            std::set<std::string>{"한글 문서.txt"});
  EXPECT_EQ(testing::ReadFileBytes(MountFolder() + "/readme.txt"),
            "hello from the NAS\n");
  // A new file and an edit reach the NAS; the upload of the edit, merged
  // with the NAS copy, is shown as it goes. Uploads run when the drive host
  // releases the file, after close.
  testing::WriteFileBytes(MountFolder() + "/new.txt", "written on the drive");
  {
    std::fstream edit(MountFolder() + "/readme.txt",
                      std::ios::in | std::ios::out | std::ios::binary);
    edit.write("HELLO", 5);
  }
  EXPECT_TRUE(Eventually([&] {
    return server_.Exists("new.txt") &&
           server_.ReadFile("new.txt") == "written on the drive" &&
           server_.ReadFile("readme.txt") == "HELLO from the NAS\n";
  }));
  EXPECT_TRUE(recorder_.WaitFor("transfer:/readme.txt:(100%):100", 10000))
      << Dump();
  EXPECT_FALSE(CacheContents().empty());

  DisconnectAndWait();
  EXPECT_EQ(recorder_.Steps(),
            (std::vector<std::string>{
                kSaysConnecting, "enable:connect:0",
                "drive:" + MountFolder() + ":open", kSaysConnected,
                "enable:disconnect:1", "enable:inputs:0", kSaysDisconnecting,
                "enable:disconnect:0", "transfer:::0",
                // The mount thread, once the drive host let go.
                "enable:connect:1", "enable:disconnect:0", kSaysNotConnected,
                "enable:inputs:1"}))
      << Dump();
  EXPECT_EQ(Session().connectionState.load(), kNotConnected);
  EXPECT_TRUE(CacheContents().empty());
  EXPECT_TRUE(Controller().lastAttemptMounted());
  EXPECT_EQ(Controller().lastError(), kConnectOk);
  EXPECT_FALSE(Controller().OnDisconnect());  // nothing left to disconnect
}

// A NAS with a self-signed certificate: the question comes on the connect's
// thread; refused, the attempt fails with the fingerprint in its message;
// accepted, the drive is served over TLS by the pool's logins too, and the
// next connect asks nothing.
TEST_F(ConnectionControllerTest, ANewCertificateIsAskedAboutAndThenPinned) {
  testing::ScopedEnv config("XDG_CONFIG_HOME", dir_.Sub("config"));
  testing::FtpServerOptions options;
  options.tls = testing::FtpTls::kExplicit;
  options.certificate = testing::MakeServerCertificate(
      dir_.path(), "nas", {"nas.example"}, /*signedByTestCa=*/false);
  testing::FtpServer tlsServer(options);
  ASSERT_TRUE(tlsServer.Start());
  tlsServer.PutFile("secret.txt", "over TLS");
  service_.Register("nas1.qt.localhost", PortsOf(tlsServer.port()));
  std::atomic<int> asked{0};
  std::string fingerprint;
  auto answer = [&](bool yes) {
    return [&asked, &fingerprint, yes](const ftp::Refusal& refusal) {
      ++asked;
      fingerprint = refusal.fingerprint;
      return yes;
    };
  };
  inputs_.howToAcceptCertificate = u"(how to accept)";

  inputs_.askAboutCertificate = answer(false);
  ASSERT_TRUE(AttemptToItsEnd());
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Controller().lastError(), kCertificateNotAccepted);
  const std::string steps = Dump();
  EXPECT_NE(steps.find(ftp::GroupedFingerprint(fingerprint)), std::string::npos)
      << steps;
  EXPECT_NE(steps.find("(how to accept)"), std::string::npos) << steps;
  EXPECT_EQ(tlsServer.CountEvents(testing::FtpEvent::kLogin), 0);

  recorder_.Clear();
  inputs_.askAboutCertificate = answer(true);
  ASSERT_TRUE(ConnectAndWait());
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(testing::ReadFileBytes(MountFolder() + "/secret.txt"), "over TLS");
  testing::WriteFileBytes(MountFolder() + "/back.txt", "written");
  EXPECT_TRUE(Eventually([&] { return tlsServer.Exists("back.txt"); }));
  DisconnectAndWait();
  EXPECT_EQ(tlsServer.ReadFile("back.txt"), "written");

  recorder_.Clear();
  ASSERT_TRUE(ConnectAndWait());
  EXPECT_EQ(asked, 2);
  DisconnectAndWait();
}

TEST_F(ConnectionControllerTest, NamesAreReadInTheCharacterSetTheNasGives) {
  server_.PutFile("\xED\x95\x9C\xEA\xB8\x80.txt", "u");  // 한글.txt, UTF-8
  server_.PutFile("\xB0\xA1\xB3\xAA.txt", "k");          // 가나.txt, CP949
  struct Case {
    const char* body;
    int32_t flag;
    const char* name;
  };
  const Case cases[] = {{"utf-8", 1, "한글.txt"}, {"euc-kr", 0, "가나.txt"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Arrange();
    page_.SetBody(c.body);
    ASSERT_TRUE(ConnectAndWait());
    EXPECT_EQ(Session().listingUsesUtf8, c.flag);
    EXPECT_EQ(Names(MountFolder()).count(c.name), 1u);
    EXPECT_EQ(testing::ReadFileBytes(MountFolder() + "/" + c.name),
              c.flag ? "u" : "k");
    DisconnectAndWait();
  }
}

// Failed attempts through the whole sequence, each made by a real failing
// peer or input, each shown with its message.
TEST_F(ConnectionControllerTest, EachFailureShowsItsMessageAndMountsNothing) {
  peers::LoopbackPeer gone([](peers::PeerConnection&) {});
  std::string error;
  ASSERT_TRUE(gone.Start(0, &error)) << error;
  const uint16_t closedPort = gone.port();
  gone.Stop();
  // The program's cache folder from an earlier run, with a copy left in it.
  stdfs::create_directories(Cache());
  testing::WriteFileBytes(Cache() + "/.tessory-cache", "marker");
  testing::WriteFileBytes(Cache() + "/stale.txt", "stale");
  struct Case {
    const char* what;
    std::function<void(ConnectionControllerTest&)> arrange;
    int code;
  };
  const Case cases[] = {
      {"service host does not resolve",
       [](auto& t) { t.config_.webHost = "ddns.invalid"; },
       kDdnsServiceNotResolved},
      {"label not registered", [](auto& t) { t.inputs_.hostLabel = u"nobody"; },
       kNotRegistered},
      {"HTTP port registered as 0",
       [](auto& t) {
         t.service_.Register("nas1.qt.localhost",
                             std::to_string(t.server_.port()) + "/0");
       },
       kHttpPortZero},
      {"character-set page names neither",
       [](auto& t) { t.page_.SetBody("iso-8859-1"); }, kCharsetUnknown},
      {"wrong password", [](auto& t) { t.inputs_.password = u"wrong"; },
       kLoginRejected},
      {"nothing listens on the FTP port",
       [closedPort](auto& t) {
         t.service_.Register(
             "nas1.qt.localhost",
             std::to_string(closedPort) + "/" + std::to_string(t.page_.port()));
       },
       kCannotConnect},
      {"label that is no DNS label",
       [](auto& t) { t.inputs_.hostLabel = u"nas_1"; }, kInvalidHostLabel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    controller_.reset();
    Arrange();
    c.arrange(*this);
    ASSERT_TRUE(AttemptToItsEnd());
    EXPECT_EQ(recorder_.Steps(), FailedSteps(c.code)) << Dump();
    EXPECT_EQ(Controller().lastError(), c.code);
    EXPECT_FALSE(Controller().lastAttemptMounted());
    EXPECT_EQ(Session().connectionState.load(), kNotConnected);
    EXPECT_FALSE(DokanIsDriveInUse(u'X'));
    EXPECT_EQ(CacheContents(), std::set<std::string>{"stale.txt"});
  }
  // The connect control is enabled again: the next attempt goes through,
  // and the stale copy goes with it.
  controller_.reset();
  Arrange();
  ASSERT_TRUE(ConnectAndWait());
  EXPECT_TRUE(CacheContents().empty());
  DisconnectAndWait();
}

// The NAS's name resolves for the lookup and no longer for the login, as
// when its DNS record goes away between the two.
TEST_F(ConnectionControllerTest, AnFtpNameThatStopsResolvingAfterTheLookup) {
  testing::ScopedHostsFile hosts("127.0.0.1 nas1.nas.test.lan\n");
  if (!hosts.active()) GTEST_SKIP() << "the resolver is not the tests' own";
  config_.domainSuffix = ".nas.test.lan";
  service_.Register("nas1.nas.test.lan", PortsOf(server_.port()));
  // The page is the lookup's last step.
  page_.SetBeforeAnswer([&hosts] { hosts.SetLines(""); });
  ASSERT_TRUE(AttemptToItsEnd());
  page_.SetBeforeAnswer({});
  EXPECT_EQ(recorder_.Steps(), FailedSteps(kFtpNameNotResolved)) << Dump();
}

TEST_F(ConnectionControllerTest,
       RefusedInputsShowTheirMessageAndChangeNothing) {
  const std::string userFolder = dir_.Sub("documents");
  testing::WriteFileBytes(dir_.Sub("documents-file"), "");
  stdfs::create_directories(userFolder);
  testing::WriteFileBytes(userFolder + "/letter.txt", "mine");
  struct Case {
    const char* what;
    std::function<void(ConnectInputs&)> arrange;
    std::string message;  // the whole text, or a part of it
  };
  const Case cases[] = {
      {"empty host label", [](auto& in) { in.hostLabel.clear(); },
       "message:FTP 서버 URL을 입력하세요"},
      {"empty user", [](auto& in) { in.user.clear(); },
       "message:FTP 사용자 ID를 입력하세요"},
      {"drive letter C", [](auto& in) { in.driveLetter = u'C'; },
       "message:드라이브 문자는"},
      {"cache folder with the user's files",
       [&](auto& in) { in.cacheFolder = Utf8ToUtf16(userFolder); },
       "message:이 폴더에는 다른 파일이 있어"},
      {"cache folder where a file is",
       [&](auto& in) {
         in.cacheFolder = Utf8ToUtf16(dir_.Sub("documents-file"));
       },
       "message:Quelta Tessory 캐쉬 폴더 생성에 실패하였습니다.\n지정된 "
       "경로에 폴더가 존재하는 확인하시기 바랍니다.\n" +
           dir_.Sub("documents-file")},
      {"relative cache folder", [](auto& in) { in.cacheFolder = u"cache"; },
       "message:캐쉬 폴더는"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Arrange();
    c.arrange(inputs_);
    MountSession& session = Session();
    session.ftpServerName = u"before";
    session.ftpUser = u"before";
    session.cacheFolder = u"/before";
    session.driveLetter = u'Q';
    EXPECT_FALSE(Controller().OnConnect(inputs_));
    ASSERT_TRUE(Controller().WaitUntilIdle(kAttemptWaitMs));
    const auto steps = recorder_.Steps();
    ASSERT_EQ(steps.size(), 1u) << Dump();
    EXPECT_EQ(steps[0].rfind(c.message, 0), 0u) << steps[0];
    EXPECT_EQ(session.ftpServerName, u"before");
    EXPECT_EQ(session.ftpUser, u"before");
    EXPECT_EQ(session.cacheFolder, u"/before");
    EXPECT_EQ(session.driveLetter, u'Q');
  }
  EXPECT_TRUE(service_.Requests().empty());
  EXPECT_FALSE(stdfs::exists(Cache()));
  EXPECT_EQ(testing::ReadFileBytes(userFolder + "/letter.txt"), "mine");
  EXPECT_EQ(Names(userFolder), std::set<std::string>{"letter.txt"});
}

TEST_F(ConnectionControllerTest, AutoStartSkipsTheChecksAndShowsNoMessage) {
  // The first attempt of an auto-start: empty inputs go to the lookup,
  // whose refusal is not shown.
  Controller().SetAutoStartMode(true);
  inputs_.hostLabel.clear();
  inputs_.user.clear();
  ASSERT_TRUE(AttemptToItsEnd());
  EXPECT_EQ(recorder_.Steps(), FailedSteps(kInvalidHostLabel, false)) << Dump();
  EXPECT_FALSE(Controller().autoStartMode());

  // The user's own attempts show their messages again.
  recorder_.Clear();
  EXPECT_FALSE(Controller().OnConnect(inputs_));
  ASSERT_TRUE(Controller().WaitUntilIdle(kAttemptWaitMs));
  EXPECT_EQ(recorder_.Steps(),
            std::vector<std::string>{"message:FTP 서버 URL을 입력하세요"});
  recorder_.Clear();
  inputs_.hostLabel = u"nobody";
  inputs_.user = u"someone";
  ASSERT_TRUE(AttemptToItsEnd());
  EXPECT_EQ(recorder_.Steps(), FailedSteps(kNotRegistered)) << Dump();

  // An auto-start that connects opens no folder window.
  Arrange();
  Controller().SetAutoStartMode(true);
  ASSERT_TRUE(ConnectAndWait());
  EXPECT_TRUE(recorder_.Saw("drive:" + MountFolder() + ":quiet")) << Dump();
  EXPECT_FALSE(Controller().autoStartMode());
  DisconnectAndWait();
}

TEST_F(ConnectionControllerTest, AMountThatFailsAtOnceShowsTheHostsReason) {
  // The drive host cannot make the letter's folder under a file.
  testing::WriteFileBytes(dir_.Sub("not-a-folder"), "");
  DokanSetMountRoot(Utf8ToUtf16(dir_.Sub("not-a-folder/mnt")).c_str());
  const std::string folder = dir_.Sub("not-a-folder/mnt/X");
  const std::string told =
      "message:" +
      Utf16ToUtf8(MountFailureMessage(
          Utf8ToUtf16(folder), "the folder cannot be made: Not a directory"));
  // Told in auto-start mode too: nothing the NAS does will mend it.
  for (bool autoStart : {false, true}) {
    SCOPED_TRACE(autoStart ? "auto start" : "connect");
    recorder_.Clear();
    Controller().SetAutoStartMode(autoStart);
    ASSERT_TRUE(AttemptToItsEnd());
    EXPECT_EQ(recorder_.Steps(),
              (std::vector<std::string>{
                  kSaysConnecting, "enable:connect:0",
                  // The mount thread, when DokanMain fails.
                  told, "enable:connect:1", "enable:disconnect:0",
                  kSaysNotConnected, "enable:inputs:1",
                  // The connection thread's wait for the letter.
                  kSaysNotConnected}))
        << Dump();
    EXPECT_FALSE(Controller().lastAttemptMounted());
    EXPECT_EQ(Controller().lastError(), kConnectOk);
    EXPECT_EQ(Session().connectionState.load(), kNotConnected);
  }
}

TEST_F(ConnectionControllerTest, KeptUploadsAreSentOnceTheDriveAppears) {
  // Content of this account that an earlier upload could not deliver.
  MountSession& session = Session();
  session.ftpServerName = u"nas1.qt.localhost";
  session.ftpPort = server_.port();
  session.ftpUser = Utf8ToUtf16(testing::kFtpTestUser);
  const std::string kept = dir_.Sub("kept.bin");
  testing::WriteFileBytes(kept, "kept while the NAS was away");
  HANDLE source =
      CreateFileW(Utf8ToUtf16(kept).c_str(), GENERIC_READ, FILE_SHARE_READ,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(source, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(KeepWhole(u"/kept.txt", source));
  CloseHandle(source);

  ASSERT_TRUE(ConnectAndWait());
  EXPECT_TRUE(Eventually([&] { return ListPending().empty(); }));
  EXPECT_EQ(server_.ReadFile("kept.txt"), "kept while the NAS was away");
  DisconnectAndWait();
}

// Background uploads on a NAS that takes them slowly: the queue's changes
// reach the listener with the values of the moment, down to the empty queue
// the disconnect waited for.
TEST_F(ConnectionControllerTest, TheBackgroundQueueIsToldAsItDrains) {
  constexpr uint32_t kFiles = 5;
  // Seconds each at the server's rate (its first buffer goes at once); the
  // drive sends three at a time.
  constexpr uint64_t kFileBytes = 150000;
  testing::VsftpdServer slow({{"local_max_rate=50000"}});
  ASSERT_TRUE(slow.Start());
  service_.Register("nas1.qt.localhost", PortsOf(slow.port()));
  inputs_.drive.backgroundUploads = true;
  ASSERT_TRUE(ConnectAndWait());
  const std::string bytes = testing::PatternBytes(kFileBytes);
  for (uint32_t i = 0; i < kFiles; ++i) {
    testing::WriteFileBytes(MountFolder() + "/b" + std::to_string(i), bytes);
  }
  DisconnectAndWait();

  const auto calls = recorder_.QueueCalls();
  ASSERT_FALSE(calls.empty());
  bool midway = false;
  for (const auto& call : calls) {
    EXPECT_EQ(call.bytes, call.waiting * kFileBytes);
    EXPECT_LE(call.done + call.waiting, kFiles);
    midway |= call.done > 0 && call.waiting > 0;
  }
  EXPECT_TRUE(midway);
  EXPECT_EQ(calls.back().done, 0u);
  EXPECT_EQ(calls.back().waiting, 0u);
  for (uint32_t i = 0; i < kFiles; ++i) {
    EXPECT_TRUE(slow.ReadFile("b" + std::to_string(i)) == bytes) << i;
  }
}

}  // namespace
}  // namespace tessory
