// What tessory-cli prints of uploads, on a terminal and elsewhere.
#include "app/upload_lines.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace tessory::cli {
namespace {

// One event of an upload's life as the printer hears of it.
struct Event {
  enum Kind { kProgress, kConfirmed, kOtherLine } kind;
  const char* path;
  int64_t total;
  int64_t sent;
};

std::string Play(bool terminal, const std::vector<Event>& events) {
  UploadLines lines(terminal);
  std::string text;
  for (const Event& e : events) {
    switch (e.kind) {
      case Event::kProgress:
        text += lines.Progress(e.path, e.total, e.sent);
        break;
      case Event::kConfirmed:
        text += lines.Confirmed(e.path, e.total);
        break;
      case Event::kOtherLine:
        text += lines.BeforeOtherLine() + "other\n";
        break;
    }
  }
  return text;
}

TEST(UploadLinesTest, WhatEachOutputShows) {
  // Three files: a.bin sent in blocks and confirmed, b.bin whose every byte
  // was sent but that failed (another line follows), c.bin confirmed.
  const std::vector<Event> events = {
      {Event::kProgress, "/a.bin", 1000, 100},
      {Event::kProgress, "/a.bin", 1000, 101},  // the same percentage
      {Event::kProgress, "/a.bin", 1000, 500},
      {Event::kProgress, "/a.bin", 1000, 1000},  // sent, not confirmed
      {Event::kConfirmed, "/a.bin", 1000, 1000},
      {Event::kProgress, "/b.bin", 10, 10},
      {Event::kOtherLine, "", 0, 0},
      {Event::kProgress, "/c.bin", 0, 0},
      {Event::kConfirmed, "/c.bin", 0, 0},
      {Event::kConfirmed, "/kept.bin", -1, -1},  // sent again, size unknown
  };
  struct Case {
    const char* what;
    bool terminal;
    std::string expected;
  };
  const Case cases[] = {
      {"a terminal: one line per file, rewritten in place", true,
       "\r\x1b[K업로드: /a.bin (10%) 100/1000 bytes"
       "\r\x1b[K업로드: /a.bin (50%) 500/1000 bytes"
       "\r\x1b[K업로드: /a.bin (99%) 1000 bytes"
       "\r\x1b[K업로드: /a.bin (100%) 1000 bytes\n"
       "\r\x1b[K업로드: /b.bin (99%) 10 bytes\n"
       "other\n"
       "\r\x1b[K업로드: /c.bin (0%) 0 bytes"
       "\r\x1b[K업로드: /c.bin (100%) 0 bytes\n"
       "\r\x1b[K업로드: /kept.bin (100%)\n"},
      {"a file or a pipe: one line per confirmed file", false,
       "업로드: /a.bin (100%) 1000 bytes\n"
       "other\n"
       "업로드: /c.bin (100%) 0 bytes\n"
       "업로드: /kept.bin (100%)\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Play(c.terminal, events), c.expected) << c.what;
  }
}

// Uploads of two files interleave (two programs copy at once): each line
// still ends before another file's begins, and no file is shown at 100%
// before its confirmation.
TEST(UploadLinesTest, InterleavedFilesEachEndTheirLine) {
  EXPECT_EQ(Play(true,
                 {
                     {Event::kProgress, "/x", 100, 50},
                     {Event::kProgress, "/y", 100, 100},
                     {Event::kConfirmed, "/x", 100, 100},
                     {Event::kProgress, "/y", 200, 200},
                     {Event::kConfirmed, "/y", 200, 200},
                 }),
            "\r\x1b[K업로드: /x (50%) 50/100 bytes\n"
            "\r\x1b[K업로드: /y (99%) 100 bytes\n"
            "\r\x1b[K업로드: /x (100%) 100 bytes\n"
            "\r\x1b[K업로드: /y (99%) 200 bytes"
            "\r\x1b[K업로드: /y (100%) 200 bytes\n");
}

}  // namespace
}  // namespace tessory::cli
