/*
 * Table tests of the two passive-reply parsers: each row pairs a reply text with the port
 * expected, or with nullopt when the text must be refused. Each failure prints its reply.
 */
#include "platform/wininet/ftp_data.h"

#include <string>

#include "gtest/gtest.h"

namespace tessory::ftp {
namespace {

// An empty port means the parser must return nullopt.
struct PortCase {
  std::string reply;
  std::optional<uint16_t> port;
};

// The "!" row shows that any delimiter is accepted if it is used all four times. Port 0 and 65536
// fall outside 1..65535. Two leading delimiters, or none after the number, are refused.
TEST(FtpDataTest, ReadsThePortOfAnEpsvReply) {
  const PortCase cases[] = {
      {"229 Entering Extended Passive Mode (|||21007|)", 21007},
      {"229 Extended Passive (!!!65535!)", 65535},
      {"229 (|||1|)", 1},
      {"229 Entering Extended Passive Mode (|||0|)", std::nullopt},
      {"229 Entering Extended Passive Mode (|||65536|)", std::nullopt},
      {"229 Entering Extended Passive Mode (||21007|)", std::nullopt},
      {"229 Entering Extended Passive Mode (|||21007)", std::nullopt},
      {"229 Entering Extended Passive Mode", std::nullopt},
  };
  for (const PortCase& c : cases) {
    EXPECT_EQ(ParseEpsvPort(c.reply), c.port) << c.reply;
  }
}

// The port is p1*256+p2, so "82,10" gives 82*256+10 = 20992. The "=" row needs no parentheses. A
// 256 is not a byte, five numbers are too few, and "0,0" gives port 0, which is refused.
TEST(FtpDataTest, ReadsOnlyThePortOfAPasvReply) {
  // The address in the reply plays no part: the data connection goes to the
  // control connection's peer.
  const PortCase cases[] = {
      {"227 Entering Passive Mode (127,0,0,1,82,10).", 82 * 256 + 10},
      {"227 Entering Passive Mode (192,0,2,7,4,1)", 4 * 256 + 1},
      {"227 =10,1,2,3,200,5", 200 * 256 + 5},
      {"227 Entering Passive Mode (127,0,0,1,256,10)", std::nullopt},
      {"227 Entering Passive Mode (127,0,0,1,82)", std::nullopt},
      {"227 Entering Passive Mode (127,0,0,1,0,0)", std::nullopt},
      {"227 Entering Passive Mode", std::nullopt},
  };
  for (const PortCase& c : cases) {
    EXPECT_EQ(ParsePasvPort(c.reply), c.port) << c.reply;
  }
}

}  // namespace
}  // namespace tessory::ftp
