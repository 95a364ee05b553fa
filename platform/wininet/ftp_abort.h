// The end of a retrieve that the client closes before the file's end.
//
// Servers answer a data connection closed under them in their own ways: a
// 426 for the broken transfer (vsftpd, ProFTPD), a 226 when they had sent
// everything already, or a reply that is not final at all (Pure-FTPd ends
// the transfer with a "150" line of statistics and nothing after it), so
// waiting for "the final reply" can wait for good. The standard's way out
// is ABOR: the server ends whatever transfer is left and answers with 225 or
// 226, after the transfer's own reply when one is due. Some servers answer
// ABOR only where no transfer was running, others twice, so the end of the
// replies is marked by a command of our own, PWD, whose reply 257 no
// transfer or abort ever gives: every reply before it belongs to the
// transfer and the abort. The marker goes out once the first reply after
// ABOR has come, when the server has left its transfer for its commands.
//
// Not thread-safe: the owning connection serialises every use.
#pragma once

#include "platform/wininet/ftp_control.h"

namespace tessory::ftp {

// How long the whole abort may take: a server that has not answered by then
// is not waited for; its connection is given up instead.
constexpr int kAbortTimeoutMs = 5000;

// After the caller has closed the data connection of a retrieve whose final
// reply has not been read: sends ABOR, then PWD after the first reply, and
// reads the replies up to PWD's, all within a short bound (kAbortTimeoutMs, or
// the reply limit when that is shorter). 0 when the control connection is in
// step again and may carry the next command. Otherwise it has been closed
// (later calls fail with ERROR_FTP_DROPPED) and the reason is returned:
// ERROR_INTERNET_TIMEOUT when the replies did not all come in time, the errors
// of Send and ReadReply, or ERROR_INTERNET_EXTENDED_ERROR for a server that
// sent more replies than an abort can explain. A server that refuses PWD is
// waited for to the bound.
DWORD AbortRetrieve(FtpControl& control);

}  // namespace tessory::ftp
