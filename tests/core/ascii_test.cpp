#include "core/ascii.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orv {
namespace {

TEST(AsciiCase, OnlyAsciiLettersChange) {
  // "É" (C3 89) and "é" (C3 A9) differ in a continuation byte that is no ASCII letter.
  EXPECT_EQ(ascii_lower("MiXeD 09 @[`{ \xc3\x89"), "mixed 09 @[`{ \xc3\x89");
  EXPECT_EQ(ascii_upper("MiXeD 09 @[`{ \xc3\xa9"), "MIXED 09 @[`{ \xc3\xa9");
  EXPECT_EQ(ascii_lower('Z'), 'z');
  EXPECT_EQ(ascii_lower('\xc3'), '\xc3');
  EXPECT_EQ(ascii_upper('a'), 'A');
  EXPECT_EQ(ascii_upper('\xe9'), '\xe9');
}

TEST(AsciiCase, ComparisonsFoldAsciiLettersOnly) {
  EXPECT_TRUE(ascii_iequals("Kiosk", "kIOSK"));
  EXPECT_TRUE(ascii_iequals("", ""));
  EXPECT_FALSE(ascii_iequals("kiosk", "kiosk "));
  EXPECT_FALSE(ascii_iequals("\xc3\x89", "\xc3\xa9"));  // É and é are not ASCII letters
  EXPECT_FALSE(ascii_iequals("@", "`"));                // 0x40 and 0x60 differ by 32 too

  EXPECT_TRUE(ascii_iends_with("Song.MP3", ".mp3"));
  EXPECT_TRUE(ascii_iends_with(".zip", ".ZIP"));
  EXPECT_FALSE(ascii_iends_with("zip", ".zip"));
  EXPECT_FALSE(ascii_iends_with("song.mp3 ", ".mp3"));

  EXPECT_EQ(ascii_ifind("<p><SCRIPT src>", "<script"), 3u);
  EXPECT_EQ(ascii_ifind("Src src", "src", 1), 4u);
  EXPECT_EQ(ascii_ifind("sr", "src"), std::string_view::npos);
  EXPECT_EQ(ascii_ifind("abc", "abc", 4), std::string_view::npos);
}

TEST(HexDigits, BothCasesAndNothingElse) {
  EXPECT_EQ(hex_digit_value('0'), 0);
  EXPECT_EQ(hex_digit_value('9'), 9);
  EXPECT_EQ(hex_digit_value('a'), 10);
  EXPECT_EQ(hex_digit_value('F'), 15);
  for (char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0', '\xff'})
    EXPECT_EQ(hex_digit_value(c), -1) << int(c);
}

}  // namespace
}  // namespace orv
