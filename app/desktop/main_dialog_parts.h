// What the main dialog's files share: its timing constants and the
// conversions between the engine's UTF-16 text and Qt's.
#pragma once

#include <QString>
#include <cstdint>
#include <string>

namespace tessory::desktop {

// How often the exit looks whether the drive's threads are done.
inline constexpr int kExitPollMs = 100;
// An exit that has not ended after this many looks shows what it waits for;
// a quick one shows nothing.
inline constexpr int kExitQuietTicks = 5;
// The folder window opens this long after the drive appeared.
inline constexpr int kOpenFolderDelayMs = 3000;

inline constexpr char kCacheFolderName[] = "Tessory_Cache";

// The status line's width beside the drive's folder, and without it (a
// longer text: why auto start waits, the uploads a disconnect waits for).
inline constexpr int kStatusWidth = 160;
inline constexpr int kWideStatusWidth = 293;

// The closes' background uploads while a disconnect or the exit waits for
// them: which file of how many is under way, and the bytes left (the file's
// own progress is in the fields below the status).
inline QString UploadQueueText(uint32_t done, uint32_t waiting,
                               uint64_t bytes) {
  return QStringLiteral("업로드 %1/%2, 남은 %3 bytes")
      .arg(done + 1)
      .arg(done + waiting)
      .arg(bytes);
}

inline QString FromU16(const std::u16string& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::u16string ToU16(const QString& text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                        static_cast<size_t>(text.size()));
}

}  // namespace tessory::desktop
