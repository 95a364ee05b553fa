#include "app/connect_printer.h"

#include "platform/win32/text.h"

namespace tessory::cli {

ConnectPrinter::ConnectPrinter(std::ostream& out, std::ostream& errors)
    : out_(out), errors_(errors) {}

void ConnectPrinter::ShowStatus(const std::u16string& text) {
  out_ << Utf16ToUtf8(text) << std::endl;
}

void ConnectPrinter::ShowMessage(const std::u16string& text) {
  errors_ << Utf16ToUtf8(text) << std::endl;
}

void ConnectPrinter::EnableControl(Control, bool) {}

void ConnectPrinter::ShowTransfer(const std::u16string& file,
                                  const std::u16string& percentText, int) {
  if (file.empty()) {
    lastTransfer_.clear();
    return;
  }
  std::string line =
      "업로드: " + Utf16ToUtf8(file) + " " + Utf16ToUtf8(percentText);
  if (line != lastTransfer_) out_ << line << std::endl;
  lastTransfer_ = std::move(line);
}

void ConnectPrinter::ShowUploadFailure(const std::u16string& text) {
  errors_ << Utf16ToUtf8(text) << std::endl;
}

void ConnectPrinter::DriveAppeared(const std::u16string& folder, bool) {
  // Where a windowed front end would open a file manager.
  out_ << "드라이브 폴더: " << Utf16ToUtf8(folder) << std::endl;
}

}  // namespace tessory::cli
