/*
 * Makes the process key from random bytes and compares candidates with it. The text is fixed at
 * construction, so matches only reads it.
 */
#include "shell/invoke_key.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace orv::shell {

InvokeKey InvokeKey::generate() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("the random source is unavailable");
  }
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string text;
  text.reserve(43);
  std::size_t i = 0;
  // Each three bytes form 24 bits, cut into four 6-bit indexes. Ten rounds give 40 characters and
  // leave i at 30.
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    text.push_back(kAlphabet[(v >> 18) & 63]);
    text.push_back(kAlphabet[(v >> 12) & 63]);
    text.push_back(kAlphabet[(v >> 6) & 63]);
    text.push_back(kAlphabet[v & 63]);
  }
  // 32 = 10 * 3 + 2: two bytes left, three characters, no padding.
  unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8);
  // The missing third byte counts as zero: two bytes of 0xFF give indexes 63, 63 and 60, so "__8".
  text.push_back(kAlphabet[(v >> 18) & 63]);
  text.push_back(kAlphabet[(v >> 12) & 63]);
  text.push_back(kAlphabet[(v >> 6) & 63]);
  return InvokeKey(std::move(text));
}

// An empty key matches nothing, not even an empty candidate. Equal lengths are required before the
// comparison reads both texts.
bool InvokeKey::matches(std::string_view candidate) const {
  // The length is not secret (every key has 43 characters); the content is.
  if (text_.empty() || candidate.size() != text_.size()) return false;
  return CRYPTO_memcmp(text_.data(), candidate.data(), text_.size()) == 0;
}

}  // namespace orv::shell
