/*
 * Lists the kept uploads from ListPending and discards one of them by path, narrowed by optional
 * server, port and user filters. Describe gives the user@server:port path form shared by the
 * listing, the list of candidates and the discard messages.
 */
#include "app/pending_command.h"

#include <vector>

#include "fs/upload/pending_uploads.h"
#include "platform/win32/text.h"

namespace tessory::cli {
namespace {

std::string Describe(const PendingEntry& entry) {
  return Utf16ToUtf8(entry.user) + "@" + Utf16ToUtf8(entry.server) + ":" +
         std::to_string(entry.port) + " " + Utf16ToUtf8(entry.remotePath);
}

}  // namespace

int RunPending(std::ostream& out) {
  const std::vector<PendingEntry> entries = ListPending();
  if (entries.empty()) {
    out << "no upload is waiting\n";
    return 0;
  }
  for (const PendingEntry& entry : entries) {
    out << Describe(entry) << "  " << entry.size << " bytes"
        << (entry.merged ? " of changes" : "") << ", kept "
        << Utf16ToUtf8(entry.savedAt) << " UTC"
        << (entry.reason.empty() ? "" : ": " + Utf16ToUtf8(entry.reason))
        << "\n";
  }
  return 0;
}

int RunDiscard(const std::string& remotePath, const std::string& server,
               int port, const std::string& user, std::ostream& out,
               std::ostream& errors) {
  const std::u16string path = Utf8ToUtf16(remotePath);
  std::vector<PendingEntry> matches;
  for (const PendingEntry& entry : ListPending()) {
    // The path must match exactly. Each filter is skipped when empty or 0, so with no filters
    // every account's entry for the path matches.
    if (entry.remotePath != path) continue;
    if (!server.empty() && entry.server != Utf8ToUtf16(server)) continue;
    if (port != 0 && entry.port != port) continue;
    if (!user.empty() && entry.user != Utf8ToUtf16(user)) continue;
    matches.push_back(entry);
  }
  if (matches.empty()) {
    errors << "tessory-cli: no upload of " << remotePath
           << " is waiting (see tessory-cli pending)\n";
    return 1;
  }
  // When several entries match, none is discarded; each candidate is listed so the user can choose
  // with --server and --user.
  if (matches.size() > 1) {
    errors << "tessory-cli: " << remotePath
           << " waits for several accounts; name one with --server and "
              "--user:\n";
    for (const PendingEntry& entry : matches) {
      errors << "  " << Describe(entry) << "\n";
    }
    return 1;
  }
  // Only the single match is discarded; a failure answers 1 and names the entry.
  if (!DiscardPending(matches[0])) {
    errors << "tessory-cli: could not discard " << Describe(matches[0]) << "\n";
    return 1;
  }
  out << "discarded " << Describe(matches[0]) << "\n";
  return 0;
}

}  // namespace tessory::cli
