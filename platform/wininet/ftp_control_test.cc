/*
 * Checks ParseFeatures against FEAT reply texts from several servers, written as ReadReply joins
 * them. Each row names a server and the flags it should yield; each row's text is parsed and four
 * flags are compared, with the server's name printed beside any mismatch.
 */
#include "platform/wininet/ftp_control.h"

#include <string>

#include "gtest/gtest.h"

namespace tessory::ftp {
namespace {

// mfmt and mdtm default to false, so a row that leaves them out expects both off.
struct FeatCase {
  const char* server;
  std::string reply;  // as ReadReply joins it
  bool mlsd;
  bool utf8;
  bool mfmt = false;
  bool mdtm = false;
};

// The proftpd row shows that a feature counts when arguments follow its name ("MLST modify*;…"
// sets mlsd). The "names in the text" row shows that a first line not starting with a space is
// ignored, and that "MLSTX" does not match "MLST". The last row shows that names match whatever
// their case.
TEST(FtpControlTest, FeatRepliesOfRealServers) {
  const FeatCase cases[] = {
      {"vsftpd",
       "211-Features:\n EPRT\n EPSV\n MDTM\n PASV\n REST STREAM\n SIZE\n TVFS\n"
       " UTF8\n211 End",
       false, true, false, true},
      {"proftpd",
       "211-Features:\n AUTH TLS\n EPSV\n LANG en-US.UTF-8*;en-US\n MDTM\n"
       " MFF modify;UNIX.group;UNIX.mode;\n MLST modify*;perm*;size*;type*;"
       "unique*;UNIX.group*;UNIX.mode*;UNIX.owner*;\n REST STREAM\n SIZE\n"
       " TVFS\n UTF8\n211 End",
       true, true, false, true},
      {"proftpd with MFMT",
       "211-Features:\n MDTM\n MFMT\n MLST modify*;size*;type*;\n UTF8\n"
       "211 End",
       true, true, true, true},
      {"pure-ftpd",
       "211-Extensions supported:\n EPRT\n IDLE\n MDTM\n SIZE\n REST STREAM\n"
       " MLST type*;size*;sizd*;modify*;UNIX.mode*;UNIX.uid*;UNIX.gid*;"
       "unique*;\n MLSD\n PRET\n TVFS\n ESTA\n PASV\n EPSV\n211 End.",
       true, false, false, true},
      {"IIS",
       "211-Extended features supported:\n LANG EN*\n UTF8\n"
       " AUTH TLS;TLS-C;SSL;TLS-P;\n PBSZ\n PROT C;P;\n SIZE\n MDTM\n"
       " REST STREAM\n211 END",
       false, true, false, true},
      // Only feature lines count, and names are whole words.
      {"names in the text",
       "211-MLST UTF8 MFMT supported\n MLSTX\n UTF8X\n MFMTX\n211 End", false,
       false},
      {"lower case", "211-Features:\n mlst type*;\n utf8\n211 End", true, true},
  };
  // Each row is checked on its own, so one bad row does not hide the others.
  for (const FeatCase& c : cases) {
    const FtpFeatures features = ParseFeatures(c.reply);
    EXPECT_EQ(features.mlsd, c.mlsd) << c.server;
    EXPECT_EQ(features.utf8, c.utf8) << c.server;
    EXPECT_EQ(features.mfmt, c.mfmt) << c.server;
    EXPECT_EQ(features.mdtm, c.mdtm) << c.server;
  }
}

}  // namespace
}  // namespace tessory::ftp
