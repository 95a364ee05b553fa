#include "platform/win32/text.h"

#include <iconv.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// A byte 0x80..0xFF that is not text in its character set travels as the
// lone surrogate U+DC80..U+DCFF and is written back as that byte, so a name
// that is not valid text keeps its bytes through the UTF-16 inside.
char16_t EscapeByte(unsigned char byte) {
  return byte >= 0x80 ? static_cast<char16_t>(0xDC00 + byte) : kReplacement;
}
bool IsEscapedByte(char16_t unit) { return unit >= 0xDC80 && unit <= 0xDCFF; }
char EscapedByte(char16_t unit) { return static_cast<char>(unit - 0xDC00); }

void AppendUtf8(uint32_t code, std::string& out) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

void AppendUtf16(uint32_t code, std::u16string& out) {
  if (code < 0x10000) {
    out.push_back(static_cast<char16_t>(code));
  } else {
    code -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 | (code >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 | (code & 0x3FF)));
  }
}

// --- The ANSI code page -----------------------------------------------------

// The code page chosen for the process. Conversions compare `generation`
// with the one their thread's converters were opened for.
struct AnsiCodePage {
  std::mutex mutex;  // guards `name`; a leaf lock
  std::string name = "CP949";
  std::atomic<uint64_t> generation{1};
};

AnsiCodePage& CodePage() {
  static AnsiCodePage* page = new AnsiCodePage;  // used until the very end
  return *page;
}

constexpr const char* kNativeUtf16 =
    std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// One thread's pair of converters. iconv_t keeps shift state, so it is never
// shared between threads.
class ThreadConverters final {
 public:
  ThreadConverters() = default;
  ~ThreadConverters() { Close(); }
  ThreadConverters(const ThreadConverters&) = delete;
  ThreadConverters& operator=(const ThreadConverters&) = delete;

  // kNoConverter when the code page is unknown to iconv.
  iconv_t ToWide() {
    Refresh();
    return toWide_;
  }
  iconv_t FromWide() {
    Refresh();
    return fromWide_;
  }

 private:
  void Refresh() {
    AnsiCodePage& page = CodePage();
    uint64_t current = page.generation.load(std::memory_order_acquire);
    if (current == generation_) return;
    Close();
    std::string name;
    {
      std::lock_guard<std::mutex> lock(page.mutex);
      name = page.name;
      current = page.generation.load(std::memory_order_relaxed);
    }
    toWide_ = iconv_open(kNativeUtf16, name.c_str());
    fromWide_ = iconv_open(name.c_str(), kNativeUtf16);
    generation_ = current;
  }

  void Close() {
    if (toWide_ != kNoConverter) iconv_close(toWide_);
    if (fromWide_ != kNoConverter) iconv_close(fromWide_);
    toWide_ = fromWide_ = kNoConverter;
  }

  uint64_t generation_ = 0;
  iconv_t toWide_ = kNoConverter;
  iconv_t fromWide_ = kNoConverter;
};

ThreadConverters& Converters() {
  thread_local ThreadConverters converters;
  return converters;
}

// Runs iconv over all of `in`, appending output to `out`. `onError` is called
// with the errno of a failed step (EILSEQ: a sequence that does not convert,
// EINVAL: a sequence cut by the end of the input) and the remaining input; it
// appends a substitute and returns how many input bytes to skip (0 ends the
// conversion).
// *irreversible is set when iconv reports inexact conversions.
template <typename Out, typename OnError>
void Convert(iconv_t cd, const char* in, size_t inLeft, Out& out,
             OnError onError, bool* irreversible) {
  using Unit = typename Out::value_type;
  char buffer[4096];
  char* outPtr;
  size_t outLeft;
  auto flush = [&] {
    out.append(reinterpret_cast<const Unit*>(buffer),
               static_cast<size_t>(outPtr - buffer) / sizeof(Unit));
  };
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* inPtr = const_cast<char*>(in);
  while (inLeft > 0) {
    outPtr = buffer;
    outLeft = sizeof(buffer);
    size_t result = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    int err = result == static_cast<size_t>(-1) ? errno : 0;
    flush();
    if (err == 0) {
      if (result > 0 && irreversible != nullptr) *irreversible = true;
    } else if (err == EILSEQ || err == EINVAL) {
      // glibc's CP949 converter can refuse a lead byte and an unassigned
      // trail byte at the very end after consuming both: nothing is left
      // to hand to onError, which reads the first byte left.
      if (inLeft == 0) break;
      size_t skip = onError(err, inPtr, inLeft);
      if (skip == 0) break;
      skip = skip < inLeft ? skip : inLeft;
      inPtr += skip;
      inLeft -= skip;
    } else if (err != E2BIG) {
      break;
    }
  }
  // Back to the initial shift state, for code pages that have one.
  size_t result;
  do {
    outPtr = buffer;
    outLeft = sizeof(buffer);
    result = iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    flush();
  } while (result == static_cast<size_t>(-1) && errno == E2BIG);
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t size = utf8.size();
  size_t i = 0;
  while (i < size) {
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    // Length and the allowed range of the second byte, which rules out
    // overlong forms, encoded surrogates and values above U+10FFFF.
    size_t length;
    unsigned char low = 0x80, high = 0xBF;
    uint32_t code;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      out.push_back(EscapeByte(lead));
      ++i;
      continue;
    }
    // Each byte of a malformed sequence's longest valid beginning is
    // escaped; decoding resumes at the first byte that did not fit.
    size_t j = i + 1;
    bool complete = true;
    for (; j < i + length; ++j) {
      if (j >= size) {
        complete = false;
        break;
      }
      unsigned char next = bytes[j];
      unsigned char lo = j == i + 1 ? low : 0x80;
      unsigned char hi = j == i + 1 ? high : 0xBF;
      if (next < lo || next > hi) {
        complete = false;
        break;
      }
      code = (code << 6) | (next & 0x3F);
    }
    if (complete) {
      AppendUtf16(code, out);
    } else {
      for (size_t k = i; k < j; ++k) out.push_back(EscapeByte(bytes[k]));
    }
    i = j;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size() * 3);
  for (size_t i = 0; i < utf16.size(); ++i) {
    uint32_t unit = utf16[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() &&
        utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      uint32_t code =
          0x10000 + ((unit - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      AppendUtf8(code, out);
      ++i;
    } else if (IsEscapedByte(static_cast<char16_t>(unit))) {
      out.push_back(EscapedByte(static_cast<char16_t>(unit)));
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      AppendUtf8(kReplacement, out);
    } else {
      AppendUtf8(unit, out);
    }
  }
  return out;
}

std::u16string AnsiToUtf16(std::string_view ansi) {
  std::u16string out;
  iconv_t cd = Converters().ToWide();
  if (cd == kNoConverter) {
    // A code page iconv does not know: only ASCII is certain.
    for (unsigned char c : ansi) out.push_back(c < 0x80 ? c : EscapeByte(c));
    return out;
  }
  out.reserve(ansi.size());
  Convert(
      cd, ansi.data(), ansi.size(), out,
      [&out](int, const char* rest, size_t) {
        // One byte at a time: what follows it may still be text.
        out.push_back(EscapeByte(static_cast<unsigned char>(rest[0])));
        return size_t{1};
      },
      nullptr);
  return out;
}

std::string Utf16ToAnsi(std::u16string_view utf16, bool* exact) {
  std::string out;
  bool lossy = false;
  iconv_t cd = Converters().FromWide();
  if (cd == kNoConverter) {
    for (size_t i = 0; i < utf16.size(); ++i) {
      char16_t unit = utf16[i];
      if (unit < 0x80) {
        out.push_back(static_cast<char>(unit));
        continue;
      }
      if (IsEscapedByte(unit)) {
        out.push_back(EscapedByte(unit));
        continue;
      }
      out.push_back('?');
      lossy = true;
      // A surrogate pair stands for one character and becomes one "?".
      if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() &&
          utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
        ++i;
      }
    }
  } else {
    out.reserve(utf16.size() * 2);
    Convert(
        cd, reinterpret_cast<const char*>(utf16.data()),
        utf16.size() * sizeof(char16_t), out,
        [&](int, const char* rest, size_t restBytes) {
          char16_t units[2] = {0, 0};
          memcpy(units, rest, restBytes >= 4 ? 4 : restBytes);
          if (restBytes >= 2 && IsEscapedByte(units[0])) {
            out.push_back(EscapedByte(units[0]));
            return size_t{2};
          }
          out.push_back('?');
          lossy = true;
          // Skip a whole surrogate pair as one character.
          bool pair = restBytes >= 4 && units[0] >= 0xD800 &&
                      units[0] <= 0xDBFF && units[1] >= 0xDC00 &&
                      units[1] <= 0xDFFF;
          return pair ? size_t{4} : size_t{2};
        },
        &lossy);
  }
  if (exact != nullptr) *exact = !lossy;
  return out;
}

void SetAnsiCodePage(const char* iconvName) {
  AnsiCodePage& page = CodePage();
  std::lock_guard<std::mutex> lock(page.mutex);
  page.name = iconvName != nullptr ? iconvName : "CP949";
  page.generation.fetch_add(1, std::memory_order_release);
}

std::u16string AsciiLower(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& unit : out) {
    if (unit >= u'A' && unit <= u'Z') unit = unit - u'A' + u'a';
  }
  return out;
}

bool AsciiEqualsIgnoreCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = x - u'A' + u'a';
    if (y >= u'A' && y <= u'Z') y = y - u'A' + u'a';
    if (x != y) return false;
  }
  return true;
}

bool CopyBounded(std::u16string_view text, char16_t* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return false;
  size_t count = text.size() < size - 1 ? text.size() : size - 1;
  text.copy(buffer, count);
  buffer[count] = 0;
  return count == text.size();
}

std::u16string_view Terminated(const char16_t* buffer, size_t size) {
  if (buffer == nullptr) return {};
  size_t length = 0;
  while (length < size && buffer[length] != 0) ++length;
  return std::u16string_view(buffer, length);
}
