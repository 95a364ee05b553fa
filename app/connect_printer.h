// The command line's listener of the connection sequence: status texts and
// what the drive shows on standard output, messages for the user on
// standard error, one line each; uploads as app/upload_lines.h says. The
// control states have nothing to show here.
#pragma once

#include <ostream>
#include <string>

#include "app/upload_lines.h"
#include "connect/connection_listener.h"

namespace tessory::cli {

class ConnectPrinter final : public ConnectionListener {
 public:
  // Both streams outlive the printer; nothing else writes to them while the
  // controller runs (its delivery thread is the only caller). `terminal`:
  // `out` is a terminal.
  ConnectPrinter(std::ostream& out, std::ostream& errors, bool terminal);

  void ShowStatus(const std::u16string& text) override;
  void ShowMessage(const std::u16string& text) override;
  void EnableControl(Control control, bool enabled) override;
  void ShowTransfer(const std::u16string& file,
                    const std::u16string& percentText, int position) override;
  void ShowUploadFailure(const std::u16string& text) override;
  void ShowUploadConfirmed(const std::u16string& file, int64_t size) override;
  void ShowNasAnswers(bool answers) override;
  void DriveAppeared(const std::u16string& folder,
                     bool openFolderWindow) override;

 private:
  // Ends an upload's line left open on `out_` before anything else is
  // written to either stream.
  std::ostream& EndUploadLine(std::ostream& stream);

  std::ostream& out_;
  std::ostream& errors_;
  UploadLines uploads_;
};

}  // namespace tessory::cli
