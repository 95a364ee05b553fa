// The user's view of uploads that failed and wait in the pending store:
// list them, or give one up.
#pragma once

#include <ostream>
#include <string>

namespace tessory::cli {

// Prints one line per kept upload: account, path, size, when it was kept.
int RunPending(std::ostream& out);

// Discards the kept upload of `remotePath` (UTF-8), of the account named by
// `server`/`port`/`user` where given (empty / 0: any). Refuses when more than
// one account's entry matches, or none does.
int RunDiscard(const std::string& remotePath, const std::string& server,
               int port, const std::string& user, std::ostream& out,
               std::ostream& errors);

}  // namespace tessory::cli
