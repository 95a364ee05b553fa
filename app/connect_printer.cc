/*
 * Turns the connection sequence's reports into text lines. Status texts, the NAS coming back or
 * going quiet, and the drive's folder go to out_; messages and upload failures go to errors_.
 * Upload progress and confirmations are drawn by uploads_, which may leave a line open on out_.
 * Each method that writes a whole line first calls EndUploadLine, so an open upload line is closed
 * before anything else lands on either stream.
 */
#include "app/connect_printer.h"

#include "fs/session/mount_session.h"
#include "platform/win32/text.h"

namespace tessory::cli {

ConnectPrinter::ConnectPrinter(std::ostream& out, std::ostream& errors,
                               bool terminal)
    : out_(out), errors_(errors), uploads_(terminal) {}

// The text that closes the upload line always goes to out_, flushed, even when the caller then
// writes to errors_. The caller's `stream` is handed back so it can chain its own line.
std::ostream& ConnectPrinter::EndUploadLine(std::ostream& stream) {
  out_ << uploads_.BeforeOtherLine() << std::flush;
  return stream;
}

void ConnectPrinter::ShowStatus(const std::u16string& text) {
  EndUploadLine(out_) << Utf16ToUtf8(text) << std::endl;
}

void ConnectPrinter::ShowMessage(const std::u16string& text) {
  EndUploadLine(errors_) << Utf16ToUtf8(text) << std::endl;
}

void ConnectPrinter::EnableControl(Control, bool) {}

void ConnectPrinter::ShowTransfer(const std::u16string& file,
                                  const std::u16string&, int) {
  // A report with no file name has no upload line to draw.
  if (file.empty()) return;
  // The bytes, read as the controller read the percentage; a report of
  // another file since is shown at its own call.
  const TransferProgressValues progress = Progress().Get();
  // Only the named file's counts are drawn; for another path this call shows nothing.
  if (progress.path != file) return;
  out_ << uploads_.Progress(Utf16ToUtf8(file), progress.total, progress.sent)
       << std::flush;
}

void ConnectPrinter::ShowUploadFailure(const std::u16string& text) {
  EndUploadLine(errors_) << Utf16ToUtf8(text) << std::endl;
}

void ConnectPrinter::ShowUploadConfirmed(const std::u16string& file,
                                         int64_t size) {
  // Like progress, the text comes from uploads_ and is written without EndUploadLine or std::endl,
  // so any line ending is left to uploads_.
  out_ << uploads_.Confirmed(Utf16ToUtf8(file), size) << std::flush;
}

void ConnectPrinter::ShowNasAnswers(bool answers) {
  EndUploadLine(out_) << Utf16ToUtf8(answers ? kNasAnswersAgain
                                             : kNasNotAnswering)
                      << std::endl;
}

void ConnectPrinter::DriveAppeared(const std::u16string& folder, bool) {
  // Where a windowed front end would open a file manager.
  EndUploadLine(out_) << "드라이브 폴더: " << Utf16ToUtf8(folder) << std::endl;
}

}  // namespace tessory::cli
