/*
 * Tests the form cipher against fixed enciphered outputs, checks that deciphering with the same
 * keys gives back the data and that another key B is refused, and checks the refusals for small
 * buffers, empty keys and short input. The known answers are shared by the first two tests. Each
 * case enciphers into a buffer pre-filled with 0xEE, which makes it plain which bytes were
 * written.
 */
#include "connect/form_cipher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessory {
namespace {

std::string Hex(const uint8_t* bytes, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    // The high nibble comes first, in lowercase, so byte 0x7c prints as "7c", as in the expected
    // strings.
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

std::string AllBytesTwice() {
  std::string data;
  for (int round = 0; round < 2; ++round) {
    // The two rounds give 512 bytes, enough for both generators' positions to wrap past 255 more
    // than once.
    for (int b = 0; b < 256; ++b) data += static_cast<char>(b);
  }
  return data;
}

struct Vector {
  const char* keyA;
  const char* keyB;
  std::string data;
  // The expected hex covers the ten prefix bytes and then one byte per data byte, without the
  // terminating zero.
  const char* expectedHex;
};

// Computed once by tools/form_cipher_reference.py, a separate implementation
// written from the description of the cipher, not from this code.
const std::vector<Vector>& KnownAnswers() {
  // The static vector is built once, on first use, and is shared by both tests that walk it.
  static const std::vector<Vector> vectors = {
      {"example-key-A", "example-kB", "", "7ca20ae80e3a9bb9244c"},
      {"example-key-A", "example-kB",
       "search_method=by_host&host=nas1.qt.localhost",
       "7ca20ae80e3a9bb9244c078512f950f6b8f670602693f5c417cf13edf2223369"
       "c2a8b0de97f5502102f98fd669193c8f2401cf42c447"},
      {"~!@#$%^&*()_+", " `{}|:<>?[",
       "search_method=by_host&host=a.qt.localhost",
       "e9254ea0e3f4eb0f2b936864e4b125d40efaab60d4d8a4b749f4fc773f07e70f"
       "e82c02feae215a366070fb9b792ae6644076bb"},
      // Past 256 bytes the generators' positions wrap.
      {"example-key-A", "example-kB", AllBytesTwice(),
       "7ca20ae80e3a9bb9244c747e085e6a9f48dcf73160a34d812c4d4f69a16ac693"
       "8683f982ec3b8dba60b2f7f16a499999fccee7a7bece837b7bc8abf51cc2ea83"
       "d2e548016a7f0cf763f2de3ad5a44f39e4cbdb28418f0a3dfd4a721038a49498"
       "15eb4f111a55a8c7c9a6614f588f78aaf57b6bd7afb3397d44c9f15edb583213"
       "8c30540fb5b9282fc9f1174465b554e9f6d5d4aee2a404ea4c07f544641afb2c"
       "08be967d287fb996773005149d00ede731c9524a372cb6c0b134ddbc2f7bd58f"
       "487c16279193af703d8518cf8a8af8261b219ad6dd4aa9a92926aea063b222ad"
       "5de13c199c221c0848a6628118cc8fac5bc6882cb4f25f3a3a548b378c2cf268"
       "02d0cdd154e6dbf1d5bc1e875ef057b7ddbe5a743e83d613772112156b67b09c"
       "a08366938e9e92db87068ceefe53b73d81eb1c632bba82f18e7a09ffda97975a"
       "c3b7b41ba039f7c74fbf35245c5d5147a88aabfcb90150232ad7e1fd3318fcc8"
       "38635a32a0b350ed0dd406b6fd506585909cb9b89b506efdb6efb38068ff64ce"
       "bc83f16a5a88f824dff846ac82071f7e6be7f47c1a2d36b858e3ac508ae2b7bf"
       "cbe092d0d2a38b081d1903ee0babed417201f2d1db15c955c03edf59a6104eba"
       "9d0d7c6df5a27d3243161ef429fab771cf52cc14668dfee8bbf1e7beb6706e98"
       "48794fd71b18522c9df8146b93b81e088a3e8241817f9cc2b0f879bee791dff9"
       "19fd5c2617774180e8f7"},
      // This key's schedule leaves T[255] at 0, which must become 1.
      {"z#ro-t25@-key", "example-kB", "abc", "eac1d2b5530656ac90e61ac880"},
  };
  return vectors;
}

TEST(FormCipherTest, MatchesTheReferenceImplementation) {
  for (const Vector& v : KnownAnswers()) {
    // Eleven extra bytes hold the ten-byte prefix and the terminating zero; the 0xEE fill makes
    // any unwritten byte stand out.
    std::vector<uint8_t> output(v.data.size() + 11, 0xEE);
    const auto* data = reinterpret_cast<const uint8_t*>(v.data.data());
    int n = FormCipher(data, v.data.size(), output, {v.keyA, v.keyB});
    // ASSERT ends the test at the first wrong count, so the hex and zero checks below never read
    // past what was written.
    ASSERT_EQ(n, static_cast<int>(v.data.size() + 10)) << v.keyA;
    // Only the first n bytes are compared, so the terminating zero is checked separately below.
    EXPECT_EQ(Hex(output.data(), n), v.expectedHex) << v.keyA;
    EXPECT_EQ(output[n], 0) << "terminating zero";
  }
}

TEST(FormCipherTest, DecipherRecoversTheDataOnlyWithTheSameKeys) {
  for (const Vector& v : KnownAnswers()) {
    std::vector<uint8_t> enciphered(v.data.size() + 11);
    const auto* data = reinterpret_cast<const uint8_t*>(v.data.data());
    int n = FormCipher(data, v.data.size(), enciphered, {v.keyA, v.keyB});
    ASSERT_GT(n, 0);

    // One byte more than the data leaves room for the zero written after it, and the 0xEE fill
    // shows that the zero really was written.
    std::vector<uint8_t> plain(v.data.size() + 1, 0xEE);
    ASSERT_EQ(FormDecipher(enciphered.data(), n, plain, {v.keyA, v.keyB}),
              static_cast<int>(v.data.size()));
    // The comparison leaves out the last byte, which is the terminating zero.
    EXPECT_EQ(std::string(plain.begin(), plain.end() - 1), v.data);
    EXPECT_EQ(plain.back(), 0);

    // The other key B makes another expected prefix, so the prefix check is expected to fail on at
    // least one of the ten bytes.
    EXPECT_EQ(FormDecipher(enciphered.data(), n, plain, {v.keyA, "other-kB!!"}),
              -1)
        << "a prefix made with another key B is refused";
  }
}

TEST(FormCipherTest, RefusesBuffersTooSmallAndEmptyKeys) {
  const std::string form = "search_method=by_host&host=nas1.qt.localhost";
  const auto* data = reinterpret_cast<const uint8_t*>(form.data());
  // The buffer is exactly one byte short of length + 11.
  std::vector<uint8_t> output(form.size() + 10, 0xEE);  // no room for the zero
  EXPECT_EQ(FormCipher(data, form.size(), output, {"example-key-A", "kB"}), -1);
  // The size check comes before any write, so every byte still holds the fill.
  EXPECT_EQ(output, std::vector<uint8_t>(form.size() + 10, 0xEE))
      << "nothing written";

  // Resizing adds the one missing byte, so only the empty keys below can cause the refusals.
  output.resize(form.size() + 11);
  EXPECT_EQ(FormCipher(data, form.size(), output, {"", "example-kB"}), -1);
  EXPECT_EQ(FormCipher(data, form.size(), output, {"example-key-A", ""}), -1);

  std::vector<uint8_t> plain(64);
  // Nine bytes are one fewer than the ten-byte prefix, so the length check refuses them before
  // either key is used.
  EXPECT_EQ(FormDecipher(output.data(), 9, plain, {"example-key-A", "kB"}), -1)
      << "shorter than the prefix";
}

}  // namespace
}  // namespace tessory
