// What the DDNS lookup sends: the checks on the host label, the enciphered
// search form and the request head.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "connect/form_cipher.h"
#include "connect/service_config.h"

namespace tessory {

// The enciphered form and its hexadecimal text live in buffers of these
// sizes; a form text longer than kMaxSearchFormBytes does not fit them.
constexpr size_t kCipherBufferBytes = 512;
constexpr size_t kHexBufferChars = 1024;
constexpr size_t kMaxSearchFormBytes =
    kCipherBufferBytes - kFormCipherPrefix - 1;

// One DNS label: 1 to 63 ASCII letters, digits and hyphens, neither
// beginning nor ending with a hyphen.
bool IsValidHostLabel(std::u16string_view label);

// The host label of a DDNS name: what precedes `suffix` (compared without
// regard to ASCII case). Nothing when the name does not end with it.
std::optional<std::u16string_view> HostLabelOf(std::u16string_view ddnsName,
                                               std::string_view suffix);

// "search_method=by_host&host=" followed by the DDNS name, not URL-encoded.
std::u16string SearchFormText(std::u16string_view ddnsName);

// Enciphers the form's bytes and writes each output byte as two lowercase
// hexadecimal digits into *hex (2 * (form length + 10) characters). False,
// with *hex empty, when the form is longer than kMaxSearchFormBytes.
bool EncipherSearchForm(std::string_view formBytes, const FormCipherKeys& keys,
                        std::string* hex);

// The request head, from the request line through the blank line, followed
// by "sg=", the start of the body whose rest is the `hexLength` characters
// of the enciphered form. It carries the service credential: never trace it.
std::u16string SearchRequestHead(const DdnsServiceConfig& config,
                                 size_t hexLength);

}  // namespace tessory
