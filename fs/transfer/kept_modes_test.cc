#include "fs/transfer/kept_modes.h"

#include <gtest/gtest.h>

#include <cstring>

#include "fs/listing/directory_cache.h"
#include "platform/wininet/wininet.h"

namespace tessory {
namespace {

class KeptModesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Directories().Clear();
    ForgetAskedModes();
  }
  void TearDown() override { SetUp(); }

  static void List(const std::u16string& path, const char16_t* name,
                   DWORD reserved0) {
    RemoteEntry entry{};
    std::memcpy(entry.cFileName, name,
                (std::char_traits<char16_t>::length(name) + 1) * 2);
    entry.dwReserved0 = reserved0;
    Directories().Store(path, entry);
  }
};

TEST_F(KeptModesTest, ShownModeIsTheAskedOneThenTheListedOne) {
  List(u"/listed", u"listed", FTP_FIND_MODE_KNOWN | 0750);
  List(u"/plain", u"plain", 0);
  EXPECT_EQ(ShownMode(u"/listed"), 0750u);
  EXPECT_EQ(ShownMode(u"/plain"), std::nullopt);
  EXPECT_EQ(ShownMode(u"/new"), std::nullopt);

  // A chmod the NAS took shows in the entry; a listed name keeps nothing
  // for an upload.
  NoteModeAsked(u"/listed", 0600, /*setOnNas=*/true);
  EXPECT_EQ(Directories().Lookup(u"/listed", nullptr).dwReserved0,
            FTP_FIND_MODE_KNOWN | 0600);
  // A name not listed yet keeps it until its upload, which takes it.
  NoteModeAsked(u"/new", 0100755, /*setOnNas=*/false);
  EXPECT_EQ(ShownMode(u"/new"), 0755u);
  SetModeAfterUpload(u"/new");  // no connection here: only taken
  EXPECT_EQ(ShownMode(u"/new"), std::nullopt);
}

TEST_F(KeptModesTest, ADeleteForgetsTheNameAndWhatIsUnderIt) {
  for (const char16_t* path : {u"/d", u"/d/x", u"/d.txt", u"/dx", u"/e/d"}) {
    NoteModeAsked(path, 0700, false);
  }
  ForgetAskedModesUnder(u"/d");
  for (const char16_t* gone : {u"/d", u"/d/x"}) {
    EXPECT_EQ(ShownMode(gone), std::nullopt);
  }
  for (const char16_t* kept : {u"/d.txt", u"/dx", u"/e/d"}) {
    EXPECT_EQ(ShownMode(kept), 0700u);
  }
  ForgetAskedModesUnder(u"/");
  EXPECT_EQ(ShownMode(u"/e/d"), std::nullopt);
}

}  // namespace
}  // namespace tessory
