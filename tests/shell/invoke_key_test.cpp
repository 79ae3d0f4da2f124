/*
 * Checks that generated keys have a fixed length and a URL-safe alphabet, differ from call to
 * call, and match nothing but their own full text.
 */
#include "shell/invoke_key.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

namespace orv::shell {
namespace {

TEST(InvokeKey, RandomUrlSafeAndComparedExactly) {
  std::set<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    InvokeKey k = InvokeKey::generate();
    ASSERT_EQ(k.str().size(), 43u);
    for (char c : k.str()) {
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << k.str();
    }
    seen.insert(k.str());
    EXPECT_TRUE(k.matches(k.str()));
    std::string other = k.str();
    // A final 'A' becomes 'B' and anything else becomes 'A', so the length stays but the text
    // differs.
    other.back() = other.back() == 'A' ? 'B' : 'A';
    EXPECT_FALSE(k.matches(other));
    EXPECT_FALSE(k.matches(k.str().substr(1)));
    EXPECT_FALSE(k.matches(""));
  }
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_FALSE(InvokeKey("").matches(""));
}

}  // namespace
}  // namespace orv::shell
