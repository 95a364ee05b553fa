// Deleting a folder tree of the NAS and its cache mirror.
#include "fs/nas/recursive_delete.h"

#include <filesystem>

#include "fs/listing/directory_cache.h"
#include "fs/listing/listing.h"
#include "fs/testing/write_road_test_support.h"

namespace tessory {
namespace {

class RecursiveDeleteTest : public WriteRoadTest {
 protected:
  void SetUp() override {
    WriteRoadTest::SetUp();
    server_->PutFolder("tree");
    server_->PutFile("tree/a.txt", "a");
    server_->PutFile("tree/b c.txt", "b");
    server_->PutFolder("tree/sub");
    server_->PutFile("tree/sub/d.txt", "d");
    server_->PutFolder("tree/sub/deeper");
    server_->PutFile("tree/sub/deeper/e.txt", "e");
    server_->PutFolder("tree/empty");
    server_->PutFile("keep.txt", "k");
    // A mirror of part of it, as opening the files leaves.
    for (const char* file : {"/tree/a.txt", "/tree/sub/deeper/e.txt"}) {
      std::filesystem::create_directories(
          std::filesystem::path(CacheFile(file)).parent_path());
      testing::WriteFileBytes(CacheFile(file), "");
    }
  }
};

TEST_F(RecursiveDeleteTest, RemovesTheWholeTreeOnTheNasAndInTheCache) {
  PooledConnection connection;
  EXPECT_EQ(RecursiveRemoteDelete(u"/tree", &connection), 0);
  EXPECT_TRUE(connection);  // left for the caller to close
  EXPECT_FALSE(server_->Exists("tree"));
  EXPECT_FALSE(std::filesystem::exists(CacheFile("/tree")));
  EXPECT_EQ(server_->ReadFile("keep.txt"), "k");
}

TEST_F(RecursiveDeleteTest, ALocalEntryThatCannotGoStopsTheWalk) {
  // Something of the user's in the cache mirror that the NAS does not list.
  testing::WriteFileBytes(CacheFile("/tree/sub/deeper/local-only"), "x");
  PooledConnection connection;
  EXPECT_EQ(RecursiveRemoteDelete(u"/tree", &connection), -1);
  EXPECT_TRUE(
      std::filesystem::exists(CacheFile("/tree/sub/deeper/local-only")));
  // What was deleted before stays deleted; what follows is left.
  EXPECT_FALSE(server_->Exists("tree/a.txt"));
  EXPECT_FALSE(server_->Exists("tree/sub/deeper/e.txt"));
  EXPECT_TRUE(server_->Exists("tree/sub/deeper"));
  EXPECT_TRUE(server_->Exists("tree"));
}

TEST_F(RecursiveDeleteTest, ConnectionFailuresAndMissingFoldersFail) {
  PooledConnection connection;
  EXPECT_EQ(RecursiveRemoteDelete(u"/no-such-folder", &connection), -1);
  server_->Stop();
  PooledConnection none;
  EXPECT_EQ(RecursiveRemoteDelete(u"/tree", &none), -1);
  EXPECT_FALSE(none);
}

// Through the callbacks: an emptied folder removed with its delete flag.
TEST_F(RecursiveDeleteTest, CleanupOfADeletedFolderRemovesIt) {
  ASSERT_FALSE(IsBlank(LookupListed(u"/tree/empty", nullptr)));
  DOKAN_FILE_INFO info{};
  ASSERT_EQ(OpenDirectory(u"\\tree\\empty", &info), 0);
  info.IsDirectory = 1;
  EXPECT_EQ(DeleteEntry(u"\\tree\\empty", &info), 0);
  info.DeleteOnClose = 1;
  EXPECT_EQ(Cleanup(u"\\tree\\empty", &info), 0);
  CloseFile(u"\\tree\\empty", &info);
  EXPECT_FALSE(server_->Exists("tree/empty"));
  EXPECT_TRUE(IsBlank(Directories().Lookup(u"/tree/empty", nullptr)));
  EXPECT_TRUE(server_->Exists("tree/a.txt"));
}

}  // namespace
}  // namespace tessory
