#include "core/text.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <string>

namespace orv {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(Utf8, ValidityFollowsTheWellFormedSequences) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xC3\xA9", true},           // é
      {"\xE2\x82\xAC", true},       // €
      {"\xF0\x9F\x98\x80", true},   // emoji
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xEE\x80\x80", true},       // U+E000, just past the surrogates
      {"\xC0\x80", false},          // overlong NUL
      {"\xC1\xBF", false},          // overlong
      {"\xE0\x80\x80", false},      // overlong 3-byte
      {"\xF0\x80\x80\x80", false},  // overlong 4-byte
      {"\xED\xA0\x80", false},      // U+D800
      {"\xED\xBF\xBF", false},      // U+DFFF
      {"\xF4\x90\x80\x80", false},  // U+110000
      {"\xF5\x80\x80\x80", false},
      {"\xE2\x82", false},         // truncated
      {"abc\xF0\x9F\x98", false},  // truncated at the end
      {"\x80", false},             // lone continuation
      {"\xC3\xA9\xA9", false},     // extra continuation
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
  }
}

TEST(Utf8, SanitizeReplacesEachMaximalSubpart) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\x80"
       "b",
       "a" + kFffd + "b"},
      {"\xE2\x82", kFffd},  // one truncated sequence, one mark
      {"\xE2\x82"
       "x",
       kFffd + "x"},
      {"\xE0\x80", kFffd + kFffd},              // E0 80 can never start well
      {"\xED\xA0\x80", kFffd + kFffd + kFffd},  // surrogate
      {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
      {"\xF0\x9F\x98", kFffd},
      // The standard's own example of maximal subparts.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + kFffd + kFffd + kFffd + "b" + kFffd + "c" + kFffd + kFffd + "d"},
  };
  for (const auto& c : cases) {
    std::string got = sanitize_utf8(c.in);
    EXPECT_EQ(got, c.out) << ::testing::PrintToString(c.in);
    EXPECT_TRUE(is_valid_utf8(got));
  }
}

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnlyAtTheEnds) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"  Marla  Venn \t", "Marla  Venn"},
      {"\t\n\v\f\rx\r\n", "x"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},                  // NBSP, ideographic space
      {"\xC2\x85x\xE2\x80\xA8\xE2\x81\x9F", "x"},      // NEL, line separator, MMSP
      {"\xE1\x9A\x80\xE2\x80\x8Ax\xE2\x80\xAF", "x"},  // ogham space, hair space, NNBSP
      {"x\xE2\x80\x8B", "x\xE2\x80\x8B"},              // zero-width space is not white space
      {"\x1Fx\x1C", "\x1Fx\x1C"},                      // nor are the ASCII separators
      {" \xC2\xA0 ", ""},
      {"", ""},
      {" \x80 ", "\x80"},         // ill-formed bytes are kept
      {"\xE2\x80 ", "\xE2\x80"},  // a cut-off space is not a space
      {"a\xC2\xA0\xC2", "a\xC2\xA0\xC2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_unicode(c.in), c.out) << ::testing::PrintToString(c.in);
  }
  std::string_view text = "  keep  ";
  std::string_view trimmed = trim_unicode(text);
  EXPECT_EQ(trimmed.data(), text.data() + 2);  // a view into the input, no copy
}

TEST(Text, LowerUsesTheFullRootMapping) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"Marla VENN", "marla venn"},
      {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},  // ÉTÉ -> été
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},     // İ -> i + U+0307
      {"I", "i"},                                  // no Turkish dotless i
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // ΟΔΟΣ -> οδος
      {"\xCE\xA3", "\xCF\x83"},                                                  // lone Σ -> σ
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},                                  // ΣΑ -> σα
      {"\xCE\x91\xCE\xA3\xCE\x91", "\xCE\xB1\xCF\x83\xCE\xB1"},                  // ΑΣΑ -> ασα
      {"\xCE\x91\xCE\xA3'", "\xCE\xB1\xCF\x82'"},                  // apostrophe is skipped
      {"\xCE\x91\xCE\xA3 B", "\xCE\xB1\xCF\x82 b"},                // word end -> ς
      {"\xCE\x91\xCE\xA3'\xCE\x91", "\xCE\xB1\xCF\x83'\xCE\xB1"},  // letter after -> σ
      {"STRA\xC3\x9F"
       "E",
       "stra\xC3\x9F"
       "e"},                             // ß stays
      {"\xE2\x85\xAB", "\xE2\x85\xBB"},  // Roman numeral twelve
      {"A\x80"
       "B",
       "a" + kFffd + "b"},  // ill-formed -> U+FFFD
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lower_unicode(c.in), c.out) << ::testing::PrintToString(c.in);
  }
}

TEST(Text, AsciiFastPathsAgreeWithIcu) {
  // A trailing "É" forces the ICU path for the same ASCII character.
  for (int c = 0; c < 0x80; ++c) {
    std::string ascii(1, static_cast<char>(c));
    std::string via_icu = lower_unicode(ascii + "\xC3\x89");
    EXPECT_EQ(lower_unicode(ascii) + "\xC3\xA9", via_icu) << c;
    EXPECT_EQ(trim_unicode(ascii).empty(), static_cast<bool>(u_isUWhiteSpace(c))) << c;
  }
}

TEST(Text, NameKeyTrimsThenLowerCases) {
  EXPECT_EQ(name_key("  Zo\xC3\xAB  Quill\t"), "zo\xC3\xAB  quill");
  EXPECT_EQ(name_key("\xE3\x80\x80\xCE\x91\xCE\xA3\xC2\xA0"), "\xCE\xB1\xCF\x82");
  EXPECT_EQ(name_key(" \t "), "");
  EXPECT_NE(name_key("Zo\xC3\xAB"), name_key("Zoe"));
}

// An echoed value keeps its first 80 characters whole, whatever their width, and says it was
// cut; a value of 80 characters or fewer comes back as it was.
TEST(Text, EchoedValuesAreCutAtEightyCharacters) {
  const std::string e_acute = "\xC3\xA9";
  std::string eighty;
  for (int i = 0; i < 80; ++i) eighty += e_acute;
  EXPECT_EQ(echoed(eighty), eighty);
  EXPECT_EQ(echoed(eighty + "x"), eighty + "\u2026");
  EXPECT_EQ(echoed(std::string(1 << 20, 'x')), std::string(80, 'x') + "\u2026");
  // A byte that starts no character counts as one, and a sequence is never split.
  EXPECT_EQ(echoed(std::string(79, 'x') + "\xFF\xFF"), std::string(79, 'x') + "\xFF\u2026");
  EXPECT_EQ(echoed(std::string(79, 'x') + "\xF0\x9F\x8E\xA4!"),
            std::string(79, 'x') + "\xF0\x9F\x8E\xA4\u2026");
  EXPECT_EQ(echoed(""), "");
}

}  // namespace
}  // namespace orv
