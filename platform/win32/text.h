// Text conversions at the edges of the program. Inside, text is UTF-16.
// The "ANSI code page" is CP949 unless SetAnsiCodePage chose another
// (any iconv name).
#pragma once

#include <string>
#include <string_view>

// Non-strict: a malformed sequence becomes U+FFFD, never a failure.
std::u16string Utf8ToUtf16(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);

// Conversions through the ANSI code page. Bytes that do not decode become
// U+FFFD; characters that the code page lacks become "?" and clear *exact.
std::u16string AnsiToUtf16(std::string_view ansi);
std::string Utf16ToAnsi(std::u16string_view utf16, bool* exact = nullptr);
// Process-wide; any thread may call it. A name iconv does not know leaves
// only ASCII convertible.
void SetAnsiCodePage(const char* iconvName);

// ASCII-only lower case (A-Z to a-z); every other unit stays.
std::u16string AsciiLower(std::u16string_view text);
// Equal under AsciiLower.
bool AsciiEqualsIgnoreCase(std::u16string_view a, std::u16string_view b);

// Copies at most size-1 units of `text` and a terminator into `buffer`.
// Returns false when the text had to be cut.
bool CopyBounded(std::u16string_view text, char16_t* buffer, size_t size);
// The units of a terminated buffer (at most `size` units are looked at).
std::u16string_view Terminated(const char16_t* buffer, size_t size);
