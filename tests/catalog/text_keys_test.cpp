/*
 * Pins down the text forms by which songs are grouped and found: the group key built from artist
 * and title, the folding of accented Latin letters, the extra search words kept for a song, and
 * the FTS query made from typed text. The last two must agree, because a folded or joined query
 * term finds a song only if the same form was stored for it. Each test runs a table of inputs with
 * exact outputs.
 */
#include "catalog/text_keys.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orv::catalog {
namespace {

// Separates the artist part of a key from the title part. It is joined with + because a hex escape
// takes in all hex digits that follow: in "\x1Fdont" the d would become part of it.
const std::string US = "\x1F";

struct KeyCase {
  std::string artist, title, key;
};

TEST(GroupKey, NormalisesArticlesCaseAccentsAndPunctuation) {
  // One article is dropped, from the artist only: a trailing ", The" if there is one, else a
  // leading "The ". So "The Band, The" keeps its first word, and "X,The" without the space keeps
  // both. A blank artist gives an empty key, which never groups, while "!!!" gives an empty artist
  // part but still a key.
  const KeyCase cases[] = {
      {"The Rolling Wheels", "Don't Stop (Live)", "rollingwheels" + US + "dontstoplive"},
      {"Rolling Wheels, The", "Don't Stop (Live)", "rollingwheels" + US + "dontstoplive"},
      {"Thé Rolling Wheels", "x", "rollingwheels" + US + "x"},
      {"Zoë Park", "Crème Brûlée", "zoepark" + US + "cremebrulee"},
      {"Straße Ærø", "Ça Ira", "strasseaero" + US + "caira"},
      {"   ", "Song", ""},
      {"\u00A0", "Song", ""},
      {"!!!", "Song", US + "song"},
      {"Band", "", "band" + US},
      {"The", "x", "the" + US + "x"},
      {"The The", "x", "the" + US + "x"},
      {"THE  WHEELS ,  THE", "x", "wheelsthe" + US + "x"},
      {"The Band, The", "x", "theband" + US + "x"},
      {"X,The", "x", "xthe" + US + "x"},
      {"Band", "The Wall", "band" + US + "thewall"},
      // Final sigma: whole-text lower-casing, so both sigmas survive as letters.
      {"\u039f\u0394\u039f\u03a3", "x", "\u03bf\u03b4\u03bf\u03c2" + US + "x"},
      // Not in the fold table: ș stays, ț folds.
      {"ș ț", "x", "\u0219t" + US + "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(make_group_key(c.artist, c.title), c.key) << c.artist << " / " << c.title;
  }
}

TEST(GroupKey, FoldTableCoversExactlyTheLowerCaseLetters) {
  std::string out;
  fold_latin_diacritics(out, "ßæœþàåāąçčðđèěĝģĥħìıĵķĺłñňòøőŕřśšţțùųŵýÿŷźž");
  EXPECT_EQ(out, "ssaeoethaaaaccddeegghhiijkllnnooorrssttuuwyyyzz");
  std::string kept;
  // Capitals pass through unchanged, so callers have to lower-case first.
  fold_latin_diacritics(kept, "ÀÉ÷ĳĸŉŋſƀș");
  EXPECT_EQ(kept, "ÀÉ÷ĳĸŉŋſƀș");
}

TEST(SearchWords, KeepOnlyJoinedOrFoldedForms) {
  // A word appears only if folding or joining changes it: "Park" is left out and "Don't" gives
  // "dont". Repeated words are kept.
  const std::pair<std::string, std::string> cases[] = {
      {"Zoë Park Don't Stop ZP01-02 - Zoë Park - Don't Stop.mp3",
       "zoe dont zp0102 zoe dont stopmp3"},
      {"Blue Sky blue_sky.mp3", "blueskymp3"},
      {"Blue Sky", ""},
      {"AB/CD", "abcd"},
      {"  -  ", ""},
      // Per-character lower-casing: capital sigma is always σ, İ gives i + combining dot.
      {"\u039f\u0394\u039f\u03a3 \u0130", "\u03bf\u03b4\u03bf\u03c3 i\u0307"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalize_search_text(in), want) << in;
}

TEST(FtsQuery, BuildsQuotedPrefixTermsWithFoldedAndJoinedAlternatives) {
  // A folded alternative is added only where it differs from the typed word, and a joined one only
  // for several words that leave something after folding. Quotes inside a term are doubled, as
  // FTS5 strings require.
  const std::pair<std::string, std::string> cases[] = {
      {"zoe", R"("zoe"*)"},
      {"Zoë park", R"((("Zoë"* OR "zoe"*) AND "park"*) OR "zoepark"*)"},
      {"don't", R"(("don't"* OR "dont"*))"},
      {"AB/CD", R"(("AB/CD"* OR "abcd"*))"},
      {"ab cd", R"(("ab"* AND "cd"*) OR "abcd"*)"},
      {"say \"hi\"", R"(("say"* AND ("""hi"""* OR "hi"*)) OR "sayhi"*)"},
      {"-", R"("-"*)"},
      {"- -", R"("-"* AND "-"*)"},
      {"a or b", R"(("a"* AND "or"* AND "b"*) OR "aorb"*)"},
      {"", ""},
      {" \t\u3000 ", ""},
      {"カラオケ", R"("カラオケ"*)"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(build_fts_query(in), want) << in;
}

}  // namespace
}  // namespace orv::catalog
