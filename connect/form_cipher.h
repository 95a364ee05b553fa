// The stream cipher with plaintext feedback that hides the DDNS lookup's
// form. Both keys belong to the DDNS service and come from its settings
// (service_config.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tessory {

// A prefix of this many bytes, made from key B, leads every output.
constexpr size_t kFormCipherPrefix = 10;

struct FormCipherKeys {
  std::string_view keyA;  // the main generator's key, not empty
  std::string_view keyB;  // the prefix generator's key, not empty
};

// One keystream generator.
struct FormCipherState {
  std::array<uint8_t, 256> table{};
  uint8_t position = 0;
  uint8_t accumulator = 0;
  int32_t mode = 1;  // 1 enciphers: the input byte is fed back; any other
                     // value deciphers: the output byte is fed back.
};

// A generator keyed with `key` (not empty), in encipher mode.
FormCipherState MakeFormCipherState(std::string_view key);
// The main generator: keyed with key A, then stirred once more.
FormCipherState MakeMainFormCipherState(std::string_view keyA);
// Takes one input byte through the generator and returns the output byte.
uint8_t FormCipherStep(FormCipherState& state, uint8_t input);

// Enciphers `length` bytes of `data` into `output`: the prefix and then one
// byte per data byte (length + 10 bytes), followed by a zero byte. Returns
// length + 10, or -1 with nothing written when `output` is shorter than
// length + 11 bytes or a key is empty.
int FormCipher(const uint8_t* data, size_t length, std::span<uint8_t> output,
               const FormCipherKeys& keys);

// The inverse of FormCipher for the same keys: writes length - 10 bytes and
// a zero byte, and returns length - 10. Returns -1 when the input is shorter
// than the prefix, the prefix is not the one these keys make (other keys),
// `output` is too short, or a key is empty.
int FormDecipher(const uint8_t* enciphered, size_t length,
                 std::span<uint8_t> output, const FormCipherKeys& keys);

}  // namespace tessory
