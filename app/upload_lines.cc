#include "app/upload_lines.h"

namespace tessory::cli {
namespace {

// Back to the line's start, and the rest of an earlier, longer text erased.
constexpr char kRewrite[] = "\r\x1b[K";

std::string Line(const std::string& path, int percent, int64_t sent,
                 int64_t total) {
  std::string line = "업로드: " + path + " (" + std::to_string(percent) + "%)";
  if (total < 0) return line;  // a size not known
  line += " ";
  if (sent == total) return line + std::to_string(total) + " bytes";
  return line + std::to_string(sent) + "/" + std::to_string(total) + " bytes";
}

}  // namespace

std::string UploadLines::Progress(const std::string& path, int64_t total,
                                  int64_t sent) {
  if (!terminal_) return "";
  int percent = 0;
  if (total > 0) {
    percent = static_cast<int>(static_cast<double>(sent) /
                               static_cast<double>(total) * 100.0);
  }
  // Every byte sent is not yet a file the server has taken.
  if (percent > 99) percent = 99;
  if (percent < 0) percent = 0;
  // A new percentage or another file: the terminal need not be rewritten
  // for each block.
  if (open_ && path == openPath_ && percent == openPercent_) return "";
  std::string text = open_ && path != openPath_ ? "\n" : "";
  text += kRewrite + Line(path, percent, sent, total);
  open_ = true;
  openPath_ = path;
  openPercent_ = percent;
  return text;
}

std::string UploadLines::Confirmed(const std::string& path, int64_t size) {
  std::string text;
  if (open_ && path != openPath_) text = "\n";
  if (terminal_) text += kRewrite;
  open_ = false;
  openPercent_ = -1;
  return text + Line(path, 100, size, size) + "\n";
}

std::string UploadLines::BeforeOtherLine() {
  if (!open_) return "";
  open_ = false;
  openPercent_ = -1;
  return "\n";
}

}  // namespace tessory::cli
