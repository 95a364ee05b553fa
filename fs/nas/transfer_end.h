// Ends retrieves that were cut short away from the reader that cut them.
//
// Closing a retrieve before its end aborts it on its connection (ABOR, a
// marker command and the replies up to it: round trips, and up to the abort's
// time limit on a server that answers late). A read that moves elsewhere in
// a file need not wait for that: it hands the old transfer here and takes
// another connection from the pool. The connection goes back to the pool
// when the abort left it in step, and is closed otherwise.
#pragma once

#include "fs/nas/connection_pool.h"
#include "fs/nas/internet_handle.h"

namespace tessory {

// Closes `file`, then returns `connection` to the pool when the close ended
// cleanly or closes it, on a thread of its own.
void EndTransferInBackground(PooledConnection connection, InternetHandle file);

// Waits until every transfer handed over has ended (unmount, a new connect).
void AwaitTransferEnds();

// Transfers handed over and not yet ended (tests).
int TransferEndsRunning();

}  // namespace tessory
