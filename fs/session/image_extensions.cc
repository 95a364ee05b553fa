/*
 * Maps each lower-case image extension to its place in a fixed list, held in one function-local
 * table that IsImagePath consults through LowerExtension. Until Fill has run the map is empty, so
 * Number returns 0 and IsImagePath is false for every path.
 */
#include "fs/session/image_extensions.h"

#include "fs/session/paths.h"

namespace tessory {

void ImageExtensionTable::Fill() {
  static constexpr const char16_t* kExtensions[] = {
      u"bmp",  u"dib", u"jpg", u"jpeg", u"jpe", u"jfif", u"tif",
      u"tiff", u"png", u"gif", u"psd",  u"pdd", u"eps",  u"ai"};
  numbers_.clear();
  // Numbering starts at 1 so that 0 stays free to mean "not an image".
  int number = 1;
  for (const char16_t* extension : kExtensions) {
    numbers_.emplace(extension, number++);
  }
}

int ImageExtensionTable::Number(std::u16string_view extension) const {
  auto it = numbers_.find(extension);
  return it == numbers_.end() ? 0 : it->second;
}

ImageExtensionTable& ImageExtensions() {
  static ImageExtensionTable table;
  return table;
}

bool IsImagePath(std::u16string_view path) {
  return ImageExtensions().Number(LowerExtension(path)) != 0;
}

}  // namespace tessory
