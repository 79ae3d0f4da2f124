/*
 * Collects typed values in a 64 KiB buffer before passing them to OpenSSL's SHA-256, so that small
 * values don't each cost a call into the library.
 */
#include "catalog/row_digest.hpp"

#include <openssl/evp.h>

#include <cstring>
#include <stdexcept>

namespace orv::catalog {
RowDigest::RowDigest()
    : ctx_(EVP_MD_CTX_new()),
      buffer_(std::make_unique_for_overwrite<unsigned char[]>(kBufferSize)) {
  if (ctx_ == nullptr || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) {
    // A constructor that throws gets no destructor call, so the context is freed here.
    EVP_MD_CTX_free(ctx_);
    throw std::runtime_error("SHA-256 is not available");
  }
}

RowDigest::~RowDigest() {
  EVP_MD_CTX_free(ctx_);
}

void RowDigest::flush() {
  if (used_ > 0) EVP_DigestUpdate(ctx_, buffer_.get(), used_);
  used_ = 0;
}

// The length ahead of the bytes keeps "ab", "c" apart from "a", "bc".
void RowDigest::add_bytes(unsigned char type, std::string_view bytes) {
  const auto size = static_cast<std::uint64_t>(bytes.size());
  reserve(1 + sizeof size);
  buffer_[used_++] = type;
  std::memcpy(buffer_.get() + used_, &size, sizeof size);
  used_ += sizeof size;
  // Bytes that don't fit go straight to the hash, after a flush so that the order holds.
  if (bytes.size() > kBufferSize - used_) {
    flush();
    EVP_DigestUpdate(ctx_, bytes.data(), bytes.size());
    return;
  }
  if (!bytes.empty()) std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
}

std::string RowDigest::finish() {
  flush();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx_, digest, &size) != 1) throw std::runtime_error("SHA-256 failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * size);
  for (unsigned int i = 0; i < size; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

}  // namespace orv::catalog
