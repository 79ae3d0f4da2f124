#pragma once
// The invocation key of this process: every command call must carry it, so a page or program
// that does not know it (another site in the same browser, another local user) cannot drive the
// show.
#include <string>
#include <string_view>

namespace orv::shell {

class InvokeKey {
 public:
  // 32 bytes from the operating system's random source, as unpadded base64url text (43 chars,
  // all of them unreserved in URLs).
  static InvokeKey generate();
  // A fixed key, for tests.
  explicit InvokeKey(std::string text) : text_(std::move(text)) {}

  const std::string& str() const { return text_; }
  // Compares in time independent of where the texts differ.
  bool matches(std::string_view candidate) const;

 private:
  std::string text_;
};

}  // namespace orv::shell
