/*
 * Enciphers a byte string with two keyed 256-byte generators and deciphers it again.
 * MakeFormCipherState builds a generator's table and accumulator from a key, and
 * MakeMainFormCipherState stirs that table further for key A. FormCipherStep turns one byte into
 * another, updating the table, accumulator and position as it goes. FormCipher first emits a
 * prefix made by passing key B's bytes through the key-B generator and then the main one, and then
 * emits the data through the main generator. FormDecipher runs the main generator in
 * feedback-of-output mode, checks the prefix against a fresh key-B generator, and then recovers
 * the data.
 */
#include "connect/form_cipher.h"

namespace tessory {
namespace {

uint8_t KeyByte(std::string_view key, size_t index) {
  // The index wraps over the key, so a key shorter than the table repeats cyclically: with a
  // 13-byte key, index 13 reads byte 0.
  return static_cast<uint8_t>(key[index % key.size()]);
}

}  // namespace

FormCipherState MakeFormCipherState(std::string_view key) {
  FormCipherState state;
  std::array<uint8_t, 256>& t = state.table;
  for (unsigned i = 0; i < 256; ++i) t[i] = KeyByte(key, i);
  for (unsigned i = 0; i < 256; ++i) {
    // The product is computed in unsigned int, and only its low 8 bits reach the table: key bytes
    // 3 and 5 at i = 2 give 30. At i = 0 the index 256 also wraps over the key.
    unsigned product = KeyByte(key, 256 - i) * KeyByte(key, i) * i;
    t[i] ^= static_cast<uint8_t>(product);
  }
  // The main generator divides by a sum that starts with T[255].
  if (t[255] == 0) t[255] = 1;
  state.position = 0;
  state.accumulator = 0;
  // The starting accumulator is the XOR of all 256 table bytes, taken after the T[255] correction.
  for (uint8_t value : t) state.accumulator ^= value;
  state.mode = 1;
  return state;
}

FormCipherState MakeMainFormCipherState(std::string_view keyA) {
  FormCipherState state = MakeFormCipherState(keyA);
  // The main generator differs from the key-B generator in this extra XOR and in the stirring
  // below.
  state.accumulator ^= 0x0A;
  std::array<uint8_t, 256>& t = state.table;
  for (unsigned j = 0; j < 256; ++j) {
    unsigned divisor = t[255 - j] + j;  // T[255] != 0, so never 0
    // For any divisor above 10 the XOR value is 10; for smaller ones it is the remainder, so
    // divisor 3 gives 1 and divisor 10 gives 0.
    t[j] ^= static_cast<uint8_t>(10u % divisor);
  }
  return state;
}

uint8_t FormCipherStep(FormCipherState& state, uint8_t input) {
  std::array<uint8_t, 256>& t = state.table;
  const uint8_t i = state.position;
  const uint8_t d = t[i];
  const uint8_t output =
      t[static_cast<uint8_t>(i + 123)] ^ t[d] ^ d ^ input ^ state.accumulator;
  const uint8_t feedback = state.mode == 1 ? input : output;
  // The sum wraps modulo 256. In both modes the feedback is the plaintext byte, so both sides keep
  // the same accumulator.
  state.accumulator = static_cast<uint8_t>(feedback + state.accumulator);
  const uint8_t j = static_cast<uint8_t>(255 - i);
  const uint8_t v = t[t[j]] ^ t[j] ^ feedback;
  t[j] = v;
  // When v equals j, this XOR lands on the value just stored at T[j].
  t[v] ^= state.accumulator;
  // Position 255 wraps to 0, so after 256 steps the same table slots are visited again.
  state.position = static_cast<uint8_t>(i + 1);
  return output;
}

int FormCipher(const uint8_t* data, size_t length, std::span<uint8_t> output,
               const FormCipherKeys& keys) {
  if (keys.keyA.empty() || keys.keyB.empty()) return -1;
  // Both checks come before any write, so a refused call leaves `output` untouched; the extra byte
  // holds the terminating zero.
  if (output.size() < length + kFormCipherPrefix + 1) return -1;
  FormCipherState main = MakeMainFormCipherState(keys.keyA);
  FormCipherState prefix = MakeFormCipherState(keys.keyB);
  for (size_t k = 0; k < kFormCipherPrefix; ++k) {
    // Each prefix byte goes through both generators, so the main generator's state at the first
    // data byte depends on key B as well as key A.
    output[k] =
        FormCipherStep(main, FormCipherStep(prefix, KeyByte(keys.keyB, k)));
  }
  for (size_t k = 0; k < length; ++k) {
    output[kFormCipherPrefix + k] = FormCipherStep(main, data[k]);
  }
  output[kFormCipherPrefix + length] = 0;
  // The count excludes the terminating zero.
  return static_cast<int>(length + kFormCipherPrefix);
}

int FormDecipher(const uint8_t* enciphered, size_t length,
                 std::span<uint8_t> output, const FormCipherKeys& keys) {
  if (keys.keyA.empty() || keys.keyB.empty()) return -1;
  if (length < kFormCipherPrefix) return -1;
  const size_t dataLength = length - kFormCipherPrefix;
  // The extra byte is for the terminating zero, which is not counted in the result.
  if (output.size() < dataLength + 1) return -1;
  // Fed its own output, the main generator walks through the same states as
  // when it enciphered, so each step gives back the byte it was fed then.
  FormCipherState main = MakeMainFormCipherState(keys.keyA);
  main.mode = 0;
  FormCipherState prefix = MakeFormCipherState(keys.keyB);
  for (size_t k = 0; k < kFormCipherPrefix; ++k) {
    const uint8_t expected = FormCipherStep(prefix, KeyByte(keys.keyB, k));
    // The check stops at the first prefix byte that does not match, before anything has been
    // written to `output`.
    if (FormCipherStep(main, enciphered[k]) != expected) return -1;
  }
  for (size_t k = 0; k < dataLength; ++k) {
    output[k] = FormCipherStep(main, enciphered[kFormCipherPrefix + k]);
  }
  output[dataLength] = 0;
  return static_cast<int>(dataLength);
}

}  // namespace tessory
