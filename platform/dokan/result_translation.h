// The one place where a callback's result becomes FUSE's result.
#pragma once

namespace tessory::drive_host {

// 0 stays 0; a negated Windows error code becomes a negated errno value
// (-1, the generic failure, and codes without a POSIX counterpart become
// -EIO). A positive value is not a success here: CreateFile's positive 183
// is handled by the caller that knows it asked CreateFile.
int FuseResult(int callbackResult);

}  // namespace tessory::drive_host
