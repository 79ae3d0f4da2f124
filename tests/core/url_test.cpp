#include "core/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orv {
namespace {

// The strict decoder refuses what the lenient one keeps as written; both agree on good escapes.
TEST(PercentDecode, StrictRefusesWhatLenientKeeps) {
  struct Case {
    std::string text;
    std::optional<std::string> strict;
    std::string lenient;
    std::string form;  // lenient with "+" as a space
  };
  const Case cases[] = {
      {"", "", "", ""},
      {"a%20b%2Fc", "a b/c", "a b/c", "a b/c"},
      {"%e2%80%94%E2%80%94", "\xe2\x80\x94\xe2\x80\x94", "\xe2\x80\x94\xe2\x80\x94",
       "\xe2\x80\x94\xe2\x80\x94"},
      {"a+b", "a+b", "a+b", "a b"},
      {"%2B+", "++", "++", "+ "},  // an escaped plus is never a space
      {"%41", "A", "A", "A"},      // an escape that ends the text
      {"%zz", std::nullopt, "%zz", "%zz"},
      {"%4", std::nullopt, "%4", "%4"},
      {"100%", std::nullopt, "100%", "100%"},
      {"%", std::nullopt, "%", "%"},
      {"%%41", std::nullopt, "%A", "%A"},  // a bad escape does not swallow the next one
      {"%4g+", std::nullopt, "%4g+", "%4g "},
      {"%00", std::string(1, '\0'), std::string(1, '\0'), std::string(1, '\0')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_decode(c.text), c.strict) << c.text;
    EXPECT_EQ(percent_decode_lenient(c.text), c.lenient) << c.text;
    EXPECT_EQ(percent_decode_lenient(c.text, true), c.form) << c.text;
  }
}

TEST(PercentEncode, KeepsOnlyTheUnreservedBytesAndRoundTrips) {
  EXPECT_EQ(percent_encode("Ab9-._~ /?&=+%#$"), "Ab9-._~%20%2F%3F%26%3D%2B%25%23%24");
  EXPECT_EQ(percent_encode("\xc3\xa9\x7f"), "%C3%A9%7F");
  const std::string all_bytes = [] {
    std::string s;
    for (int b = 0; b < 256; ++b) s.push_back(static_cast<char>(b));
    return s;
  }();
  EXPECT_EQ(percent_decode(percent_encode(all_bytes)), all_bytes);
  EXPECT_EQ(percent_decode_lenient(percent_encode(all_bytes), true), all_bytes);
}

}  // namespace
}  // namespace orv
