// The harness's FTP server under the name the tests of vsftpd alone use: an
// FtpServer of kind kVsftpd unless its options say otherwise.
#pragma once

#include "testing/ftp_server.h"

namespace tessory::testing {

using VsftpdOptions = FtpServerOptions;
using VsftpdServer = FtpServer;

}  // namespace tessory::testing
