// The command line's listener of the connection sequence: status texts and
// what the drive shows on standard output, messages for the user on
// standard error, one line each. The control states have nothing to show
// here.
#pragma once

#include <ostream>
#include <string>

#include "connect/connection_listener.h"

namespace tessory::cli {

class ConnectPrinter final : public ConnectionListener {
 public:
  // Both streams outlive the printer; nothing else writes to them while the
  // controller runs (its delivery thread is the only caller).
  ConnectPrinter(std::ostream& out, std::ostream& errors);

  void ShowStatus(const std::u16string& text) override;
  void ShowMessage(const std::u16string& text) override;
  void EnableControl(Control control, bool enabled) override;
  void ShowTransfer(const std::u16string& file,
                    const std::u16string& percentText, int position) override;
  void ShowUploadFailure(const std::u16string& text) override;
  void DriveAppeared(const std::u16string& folder,
                     bool openFolderWindow) override;

 private:
  std::ostream& out_;
  std::ostream& errors_;
  std::string lastTransfer_;  // an unchanged percentage is not printed again
};

}  // namespace tessory::cli
