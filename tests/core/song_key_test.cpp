/*
 * Pins the key made from an artist and a title: both are trimmed and lower-cased, joined with " -
 * " and hashed as a version 5 UUID in the OID namespace. Fixed keys guard that recipe, and pairs
 * of spellings show which differences the key ignores. The last test ties the text form to the
 * UUID value.
 */
#include "core/song_key.hpp"

#include <gtest/gtest.h>

#include "core/uuid.hpp"

namespace orv {
namespace {

TEST(SongKey, KnownKeyOfTrimmedLowerCasedParts) {
  const std::string expected = "eb23e4ec-81e6-53d6-9bb1-c9ce358865fb";
  EXPECT_EQ(song_key(" Marla Venn ", "Glass Harbor\t"), expected);
  EXPECT_EQ(song_key("marla venn", "glass harbor"), expected);
  EXPECT_EQ(Uuid::v5(Uuid::namespace_oid(), "marla venn - glass harbor").str(), expected);
}

TEST(SongKey, EmptyPartsGiveTheKeyOfTheSeparator) {
  const std::string separator = Uuid::v5(Uuid::namespace_oid(), " - ").str();
  EXPECT_EQ(song_key("", ""), separator);
  // U+3000 and U+00A0 are trimmed like ASCII blanks, which leaves only the separator to hash.
  EXPECT_EQ(song_key(" \t", "\xE3\x80\x80\xC2\xA0"), separator);
}

TEST(SongKey, WhatCountsAndWhatDoesNot) {
  struct Pair {
    const char* artist_a;
    const char* title_a;
    const char* artist_b;
    const char* title_b;
    bool same;
  };
  // The second pair shares a key because both sides join to "a - b - d". A capital sigma at the
  // end of a word lowers to ς, so the Greek spelling with ς matches and the last row, with σ, does
  // not.
  const Pair pairs[] = {
      {"\xC3\x89T\xC3\x89", "X", "\xC3\xA9t\xC3\xA9", "x", true},  // ÉTÉ / été
      {"A", "B - D", "A - B", "D", true},                          // separator is ambiguous
      {"\xC4\xB0", "x", "i\xCC\x87", "x", true},                   // İ / i + U+0307
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "x", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82", "x", true},
      {"Marla  Venn", "x", "Marla Venn", "x", false},  // inner spaces count
      {"Zo\xC3\xAB", "x", "Zoe", "x", false},          // diacritics count
      {"The Wheels", "x", "Wheels", "x", false},       // articles count
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "x", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83", "x", false},
  };
  for (const auto& p : pairs) {
    EXPECT_EQ(song_key(p.artist_a, p.title_a) == song_key(p.artist_b, p.title_b), p.same)
        << p.artist_a << " / " << p.artist_b;
  }
}

TEST(SongKey, TextFormAndValueAgree) {
  const char* inputs[][2] = {{"Marla Venn", "Glass Harbor"}, {"", ""}, {"\xCE\xA3", "\xC4\xB0"}};
  for (const auto& in : inputs) {
    std::string key = song_key(in[0], in[1]);
    ASSERT_EQ(key.size(), 36u);
    for (std::size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(key[i], '-') << key;
    EXPECT_EQ(key[14], '5') << key;
    EXPECT_NE(std::string_view("89ab").find(key[19]), std::string_view::npos) << key;
    EXPECT_EQ(song_key_uuid(in[0], in[1]).str(), key);
  }
}

}  // namespace
}  // namespace orv
