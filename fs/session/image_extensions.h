// The extensions of image files: the opener refuses the file manager's
// attribute probes of them and the read path watches them for backward reads.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace tessory {

class ImageExtensionTable final {
 public:
  // Empties the table and stores the 14 image extensions (bmp 1 .. ai 14).
  void Fill();
  // The number of a lower-case extension, 0 when it is not an image's.
  int Number(std::u16string_view extension) const;

 private:
  // Filled once before anything is mounted; read-only while mounted.
  std::map<std::u16string, int, std::less<>> numbers_;
};

ImageExtensionTable& ImageExtensions();

// The path's extension (lower-cased) is an image extension.
bool IsImagePath(std::u16string_view path);

}  // namespace tessory
