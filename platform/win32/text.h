// Text conversions at the edges of the program. Inside, text is UTF-16.
// The "ANSI code page" is CP949 unless SetAnsiCodePage chose another
// (any iconv name).
#pragma once

#include <string>
#include <string_view>

// Bytes that are not text in their character set (a Latin-1 name on a UTF-8
// share, a broken sequence in CP949) never fail a conversion and are never
// lost: each such byte b (0x80..0xFF) becomes the lone surrogate U+DC00+b,
// and the conversions back write U+DC80..U+DCFF as the byte again. So any
// bytes -> UTF-16 -> the same bytes. (The reverse holds for text without
// such escapes: escapes that spell valid text come back as that text.)

// Non-strict: malformed bytes are escaped, never a failure.
std::u16string Utf8ToUtf16(std::string_view utf8);
// Escaped bytes are written as they were; other unpaired surrogates become
// U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);

// Conversions through the ANSI code page. Bytes that do not decode are
// escaped; characters that the code page lacks (other unpaired surrogates
// included) become "?" and clear *exact.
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
