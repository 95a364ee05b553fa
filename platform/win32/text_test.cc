#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

struct Utf8Case {
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

// Well-formed text converts both ways unchanged.
TEST(Utf8Test, WellFormedRoundTrips) {
  const Utf8Case cases[] = {
      {"empty", "", u""},
      {"ascii", "docs/a.txt", u"docs/a.txt"},
      {"two-byte", "caf\xc3\xa9", u"caf\u00e9"},
      {"korean", "\xed\x95\x9c\xea\xb8\x80", u"\ud55c\uae00"},
      {"last bmp", "\xef\xbf\xbf", u"\uffff"},
      {"supplementary", "\xf0\x9f\x98\x80", u"\U0001F600"},
      {"highest", "\xf4\x8f\xbf\xbf", u"\U0010FFFF"},
      {"embedded nul", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.name;
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8) << c.name;
  }
}

// Malformed UTF-8: every byte of a maximal invalid piece is escaped as
// U+DC00 + byte, decoding resumes at the first byte that did not belong, and
// the escapes are written back as the same bytes.
TEST(Utf8Test, MalformedBytesAreEscapedAndComeBack) {
  const Utf8Case cases[] = {
      {"latin-1 name", "caf\xe9", u"caf\xdce9"},
      {"lone continuation", "a\x80z", u"a\xdc80z"},
      {"invalid lead C0", "\xc0\xaf", u"\xdcc0\xdcaf"},
      {"invalid lead F5", "\xf5\x80", u"\xdcf5\xdc80"},
      {"overlong three", "\xe0\x80\xaf", u"\xdce0\xdc80\xdcaf"},
      {"encoded surrogate", "\xed\xa0\x80", u"\xdced\xdca0\xdc80"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", u"\xdcf4\xdc90\xdc80\xdc80"},
      {"cut at end", "ab\xe2\x82", u"ab\xdce2\xdc82"},
      {"cut by ascii", "\xe2\x82z", u"\xdce2\xdc82z"},
      {"cut four by lead", "\xf0\x9f\x98\xc3\xa9", u"\xdcf0\xdc9f\xdc98\u00e9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.name;
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8) << c.name;
  }
}

// Any bytes at all come back unchanged, whatever they hold.
TEST(Utf8Test, EveryByteStringRoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  for (int a = 0x80; a < 256; a += 7) {
    for (int b = 0x80; b < 256; b += 5) {
      all += {static_cast<char>(a), static_cast<char>(b), 'x'};
    }
  }
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(all)), all);
}

TEST(Utf8Test, UnpairedSurrogatesOutsideTheEscapesBecomeReplacement) {
  const std::u16string lowAlone(1, char16_t{0xDC00});
  const std::u16string highThenA = std::u16string(1, char16_t{0xD83D}) + u"A";
  const std::u16string highAtEnd = u"x" + std::u16string(1, char16_t{0xD83D});
  EXPECT_EQ(Utf16ToUtf8(lowAlone), "\xef\xbf\xbd");
  EXPECT_EQ(Utf16ToUtf8(highThenA),
            "\xef\xbf\xbd"
            "A");
  EXPECT_EQ(Utf16ToUtf8(highAtEnd), "x\xef\xbf\xbd");
  // A pair whose low half lies among the escapes is one character.
  EXPECT_EQ(Utf16ToUtf8(u"\U00010080"), "\xf0\x90\x82\x80");
}

// Expected CP949 bytes were produced with the iconv command-line tool.
struct AnsiCase {
  const char* name;
  std::u16string text;
  std::string cp949;
};

class AnsiTest : public ::testing::Test {
 protected:
  void TearDown() override { SetAnsiCodePage("CP949"); }
};

TEST_F(AnsiTest, KoreanRoundTripsThroughCp949AndUtf8) {
  const AnsiCase cases[] = {
      {"folder name", u"한글 폴더", "\xc7\xd1\xb1\xdb \xc6\xfa\xb4\xf5"},
      {"extended hangul", u"뷁똠방각하",
       "\x94\xee\x8c\x63\xb9\xe6\xb0\xa2\xc7\xcf"},
      {"mixed ascii", u"NAS 설정.ini", "NAS \xbc\xb3\xc1\xa4.ini"},
      {"euro", u"€", "\xa2\xe6"},
  };
  for (const auto& c : cases) {
    bool exact = false;
    EXPECT_EQ(Utf16ToAnsi(c.text, &exact), c.cp949) << c.name;
    EXPECT_TRUE(exact) << c.name;
    EXPECT_EQ(AnsiToUtf16(c.cp949), c.text) << c.name;
    EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(AnsiToUtf16(c.cp949))), c.text) << c.name;
  }
}

TEST_F(AnsiTest, MissingCharactersBecomeQuestionMarks) {
  const AnsiCase cases[] = {
      {"thai", u"a\u0e01b", "a?b"},
      {"supplementary is one character", u"x\U0001F600y", "x?y"},
      {"unpaired surrogate", u"x" + std::u16string(1, char16_t{0xD800}) + u"y",
       "x?y"},
  };
  for (const auto& c : cases) {
    bool exact = true;
    EXPECT_EQ(Utf16ToAnsi(c.text, &exact), c.cp949) << c.name;
    EXPECT_FALSE(exact) << c.name;
  }
}

// A refused pair at the very end leaves the converter nothing to point at
// (glibc's CP949 consumes it): the text before it still decodes, and nothing
// past the input is read (the fuzz corpus keeps this input for the
// sanitizer build).
TEST_F(AnsiTest, ARefusedPairAtTheEndEndsTheText) {
  const std::u16string text = AnsiToUtf16("\xa2\xe8VVVV\xa2\xe8");
  EXPECT_NE(text.find(u"VVV"), std::u16string::npos);
  EXPECT_LE(text.size(), 8u);
}

// Bytes that are not CP949 text are escaped and written back as they were,
// so a broken name on an EUC-KR share keeps its bytes.
TEST_F(AnsiTest, UndecodableBytesAreEscapedAndComeBack) {
  const AnsiCase cases[] = {
      // 0xFF is no lead byte.
      {"no lead byte",
       u"a\xdcff"
       u"b",
       "a\xff"
       "b"},
      // 0xC7 at the end has lost its second byte.
      {"cut at end", u"ab\xdcc7", "ab\xc7"},
      // 0xC7 before a byte that cannot follow it; the rest decodes.
      {"bad second byte", u"\xdcc7\x0a\ud55c", "\xc7\x0a\xc7\xd1"},
      {"latin-1 name", u"caf\xdce9", "caf\xe9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AnsiToUtf16(c.cp949), c.text) << c.name;
    bool exact = false;
    EXPECT_EQ(Utf16ToAnsi(c.text, &exact), c.cp949) << c.name;
    EXPECT_TRUE(exact) << c.name;
    // Through the drive host's UTF-8 and back.
    EXPECT_EQ(Utf16ToAnsi(Utf8ToUtf16(Utf16ToUtf8(c.text))), c.cp949) << c.name;
  }
}

TEST_F(AnsiTest, LongTextCrossesConversionBuffers) {
  std::u16string text;
  std::string cp949;
  for (int i = 0; i < 5000; ++i) {
    text += u"한a";
    cp949 +=
        "\xc7\xd1"
        "a";
  }
  EXPECT_EQ(Utf16ToAnsi(text), cp949);
  EXPECT_EQ(AnsiToUtf16(cp949), text);
}

TEST_F(AnsiTest, CodePageCanBeSwitched) {
  SetAnsiCodePage("UTF-8");
  EXPECT_EQ(Utf16ToAnsi(u"한"), "\xed\x95\x9c");
  EXPECT_EQ(AnsiToUtf16("\xed\x95\x9c"), u"한");

  SetAnsiCodePage("no-such-code-page");
  bool exact = true;
  EXPECT_EQ(Utf16ToAnsi(u"a한", &exact), "a?");
  EXPECT_FALSE(exact);
  EXPECT_EQ(AnsiToUtf16("a\xc7\xd1"), u"a\xdcc7\xdcd1");
  EXPECT_EQ(Utf16ToAnsi(u"a\xdcc7\xdcd1"), "a\xc7\xd1");

  SetAnsiCodePage("CP949");
  EXPECT_EQ(Utf16ToAnsi(u"한"), "\xc7\xd1");
}

// Each thread converts with converters of its own (iconv keeps state).
TEST_F(AnsiTest, ConvertsOnManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 2000; ++i) {
        if (AnsiToUtf16("\xc7\xd1\xb1\xdb") != u"한글") ++failures[t];
        if (Utf16ToAnsi(u"폴더") != "\xc6\xfa\xb4\xf5") ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

TEST(AsciiCaseTest, OnlyAsciiLettersFold) {
  EXPECT_EQ(AsciiLower(u"Explorer.EXE"), u"explorer.exe");
  EXPECT_EQ(AsciiLower(u"ÄÖ Ω 한"), u"ÄÖ Ω 한");
  EXPECT_TRUE(AsciiEqualsIgnoreCase(u"/$Recycle.Bin", u"/$RECYCLE.BIN"));
  EXPECT_FALSE(AsciiEqualsIgnoreCase(u"Ä", u"ä"));
  EXPECT_FALSE(AsciiEqualsIgnoreCase(u"abc", u"abcd"));
  // "@" and "[" sit beside the letters and must not fold.
  EXPECT_FALSE(AsciiEqualsIgnoreCase(u"@[", u"`{"));
}

TEST(BoundedTextTest, CopyBoundedCutsAndTerminates) {
  struct Case {
    std::u16string text;
    size_t size;
    bool whole;
    std::u16string stored;
  };
  const Case cases[] = {
      {u"abc", 4, true, u"abc"},
      {u"abcd", 4, false, u"abc"},
      {u"", 1, true, u""},
      {u"a", 1, false, u""},
  };
  for (const auto& c : cases) {
    char16_t buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    EXPECT_EQ(CopyBounded(c.text, buffer, c.size), c.whole) << c.size;
    EXPECT_EQ(std::u16string(buffer), c.stored);
    EXPECT_EQ(buffer[c.size], u'#') << "wrote past the bound";
  }
  char16_t untouched = u'#';
  EXPECT_FALSE(CopyBounded(u"a", &untouched, 0));
  EXPECT_EQ(untouched, u'#');
}

TEST(BoundedTextTest, TerminatedStopsAtNulOrSize) {
  const char16_t buffer[] = {u'a', u'b', 0, u'c'};
  EXPECT_EQ(Terminated(buffer, 4), u"ab");
  EXPECT_EQ(Terminated(buffer, 1), u"a");
  const char16_t full[] = {u'x', u'y'};
  EXPECT_EQ(Terminated(full, 2), u"xy");
}

}  // namespace
