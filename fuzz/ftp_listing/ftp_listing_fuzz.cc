// The listing parser on what a server sends over a listing's data
// connection: the bytes split into lines as the connection splits them, each
// line read in the LIST forms (Unix and DOS) and as an MLSD line.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "platform/wininet/ftp_list_parser.h"

namespace {

using tessory::fuzz::Check;
using namespace tessory::ftp;

// LIST's "MMM dd HH:MM" has no year; it is inferred from the clock. One
// ordinary day, and the first minutes of a year, where the inference turns.
constexpr int64_t kNows[] = {1765584000, 1767225660};

void CheckEntry(const FtpListEntry& entry) {
  Check(!entry.name.empty(), "an entry has a name");
  Check(IsSafeEntryName(entry.name), "an entry's name stays in its folder");
  Check(!entry.isFolder || entry.size == 0, "a folder's size is 0");
  // What the drive makes of the time of every entry.
  UnixToFileTimeTicks(entry.modifiedUnix);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    const std::string_view line = bytes.substr(start, end - start);
    start = end + 1;
    for (int64_t now : kNows) {
      if (auto entry = ParseListingLine(line, ListingFormat::kList, now)) {
        CheckEntry(*entry);
      }
    }
    if (auto entry = ParseListingLine(line, ListingFormat::kMlsd, kNows[0])) {
      CheckEntry(*entry);
    }
  }
  return 0;
}
