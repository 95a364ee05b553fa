// The desktop's file managers and thumbnailers through a real mount: each
// is a copy of a small program under the name the settings list.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "fs/drive_tests/drive_mount_test_support.h"

namespace tessory {
namespace {

class FileManagerMountTest : public MountedDriveTest {
 protected:
  void CopyCutOffMidStream(size_t size);

  // A copy of `program` named `name`, in a folder of its own per name.
  std::string Named(const std::string& program, const std::string& name) {
    const std::string folder = dir_.Sub("bin-" + name);
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/" + name;
    std::filesystem::copy_file(
        program, path, std::filesystem::copy_options::overwrite_existing);
    return path;
  }
};

// A file manager's copy streams to the NAS while it is written: the first
// half is on the server while the copying process still holds the file
// open (it waits on a gate that the test opens only then), progress is
// told, and the whole file lands, with nothing left to upload at the close.
TEST_F(FileManagerMountTest, AFileManagersCopyStreamsWithProgress) {
  const std::string bytes = testing::PatternBytes(2 << 20, 12);
  const std::string source = Local("stream.src", bytes);
  const std::string half = std::to_string(bytes.size() / 2);
  for (const char* program : {"nautilus", "nemo", "caja", "thunar", "pcmanfm",
                              "pcmanfm-qt", "kioworker", "kioslave5"}) {
    SCOPED_TRACE(program);
    const std::string copier = Named("/bin/dd", program);
    // A folder of its own, where nothing else holds that many bytes.
    ASSERT_EQ(Sh("mkdir " + Quote(OnDrive(program))), 0);
    const std::string name = std::string(program) + "/streamed.bin";
    const std::string gate = dir_.Sub(std::string("gate-") + program);
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
    sink_.Clear();
    const std::string script =
        "( head -c " + half + " " + Quote(source) + "; cat " + Quote(gate) +
        "; tail -c +" + std::to_string(bytes.size() / 2 + 1) + " " +
        Quote(source) + " ) | " + Quote(copier) +
        " of=" + Quote(OnDrive(name)) + " bs=65536 iflag=fullblock status=none";
    std::thread copy([&] { EXPECT_EQ(Sh(script), 0); });
    // Whatever name the stream writes under on the NAS until the close.
    const bool streamed = Soon([&] {
      for (const std::string& onNas : server_->ListFolder(program)) {
        const std::string path = server_->DiskPath(program) + "/" + onNas;
        if (std::filesystem::file_size(path) >= bytes.size() / 2) return true;
      }
      return false;
    });
    EXPECT_TRUE(streamed);
    EXPECT_GT(sink_.Count(WM_TRANSFER_PROGRESS), 0);
    EXPECT_EQ(Progress().Get().path, u"/" + Utf8ToUtf16(name));
    Sh("exec 3>" + Quote(gate) + "; exec 3>&-");  // opens the gate
    copy.join();
    EXPECT_TRUE(ServerMatchesSoon(name, source));
    EXPECT_TRUE(CacheCopyEmptySoon(name));
    EXPECT_TRUE(SameFiles(source, OnDrive(name)));
  }
}

// A thumbnailer's look at an image is refused before anything is read; the
// same image opens for everyone else. Each image is new to the kernel, so
// that the thumbnailer's look is the first one.
TEST_F(FileManagerMountTest, ThumbnailersCannotProbeImages) {
  server_->PutFolder("photos");
  server_->PutFile("photos/notes.txt", "text");
  const std::string picture = testing::PatternBytes(300000, 5);
  const char* const probers[] = {"gdk-pixbuf-thumbnailer",
                                 "totem-video-thumbnailer", "tumblerd",
                                 "nautilus", "kioworker"};
  // All on the NAS before the drive lists the folder.
  for (const char* program : probers) {
    server_->PutFile(std::string("photos/") + program + ".JPG", picture);
  }
  server_->PutFile("photos/viewed.png", picture);
  for (const char* program : probers) {
    SCOPED_TRACE(program);
    const std::string prober = Named("/bin/cat", program);
    const std::string image = std::string("photos/") + program + ".JPG";
    EXPECT_NE(
        Sh(Quote(prober) + " " + Quote(OnDrive(image)) + " >/dev/null 2>&1"),
        0);
    // Not an image: served as to anyone.
    EXPECT_EQ(Sh(Quote(prober) + " " + Quote(OnDrive("photos/notes.txt")) +
                 " >/dev/null"),
              0);
    EXPECT_EQ(testing::ReadFileBytes(OnDrive(image)), picture);
  }
  // A program outside the lists reads an image it looks at first.
  const std::string viewer = Named("/bin/cat", "viewer");
  EXPECT_EQ(Sh(Quote(viewer) + " " + Quote(OnDrive("photos/viewed.png")) +
               " >/dev/null"),
            0);
}

// A NAS that stops answering in the middle of a file manager's copy of
// `size` bytes: the copy's close fails, and by the time it has, the content
// waits in the store (the pending listing shows it at once, not after a
// while).
void FileManagerMountTest::CopyCutOffMidStream(size_t size) {
  const std::string bytes = testing::PatternBytes(size, 13);
  const std::string source = Local("cutoff.src", bytes);
  const std::string copier = Named("/bin/dd", "nautilus");
  const std::string gate = dir_.Sub("cutoff.gate");
  ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
  const std::string script =
      "( head -c " + std::to_string(size / 2) + " " + Quote(source) + "; cat " +
      Quote(gate) + "; tail -c +" + std::to_string(size / 2 + 1) + " " +
      Quote(source) + " ) | " + Quote(copier) +
      " of=" + Quote(OnDrive("copied.bin")) +
      " bs=65536 iflag=fullblock status=none 2>/dev/null";
  int status = 0;
  bool keptAtClose = false;
  std::thread copy([&] {
    status = Sh(script);
    // The moment the copier is gone, its close has returned.
    keptAtClose = KeptAs(u"/copied.bin", bytes);
  });
  EXPECT_TRUE(Soon([&] {
    for (const std::string& onNas : server_->ListFolder("")) {
      const std::string path = server_->DiskPath("") + "/" + onNas;
      if (std::filesystem::is_regular_file(path) &&
          std::filesystem::file_size(path) >= size / 2) {
        return true;
      }
    }
    return false;
  }));
  server_->Pause();
  Sh("exec 3>" + Quote(gate) + "; exec 3>&-");  // opens the gate
  copy.join();
  server_->Resume();
  EXPECT_NE(status, 0);
  EXPECT_TRUE(keptAtClose);
  PendingEntry kept;
  EXPECT_TRUE(FindPending(u"/copied.bin", &kept));
}

// The queue fills while the NAS hangs: the stream breaks during the writes.
TEST_F(FileManagerMountTest, ACopyWhoseStreamBreaksIsKeptWhenCloseFails) {
  CopyCutOffMidStream(6 << 20);
}

// Every byte is handed over: the failure shows at the stream's stop.
TEST_F(FileManagerMountTest, ACopyWhoseStopFailsIsKeptWhenCloseFails) {
  CopyCutOffMidStream(2 << 20);
}

}  // namespace
}  // namespace tessory
