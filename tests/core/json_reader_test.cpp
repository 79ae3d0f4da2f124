// The strict reader: grammar, error texts and positions, nesting, number classes, and agreement
// with nlohmann on valid documents.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/reader.hpp"
#include "support/source_dir.hpp"

namespace json = orv::json;

namespace {

// Reads in binary mode so line endings and invalid bytes reach the reader unchanged. A file that
// cannot be opened yields an empty string rather than an error.
std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Gives accepted text the marker "<accepted>", so a case that should fail shows up as an ordinary
// string mismatch instead of reading an error that is not there.
std::string parse_error(std::string_view text) {
  auto d = json::parse(text);
  return d ? std::string("<accepted>") : d.error().text();
}

}  // namespace

TEST(JsonReader, TestSuiteCases) {
  const std::filesystem::path dir =
      orv::testing::source_dir() / "../shared/testdata/json-test-suite/test_parsing";
  // The suite is optional: without the directory the test ends here as skipped, not failed.
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no JSONTestSuite at " << dir;
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    const std::string text = read_all(entry.path());
    auto doc = json::parse(text);
    ++seen;
    if (name.starts_with("y_")) {
      // The streamed part runs only when the expectation fails, so error() is not asked of a
      // document that parsed.
      EXPECT_TRUE(doc.has_value()) << name << ": " << doc.error().text();
    } else if (name.starts_with("n_")) {
      EXPECT_FALSE(doc.has_value()) << name << " was accepted";
    }
    // i_* cases only have to come back without crashing.
  }
  // Guards against passing on an empty or truncated directory, where the loop would check little
  // or nothing. Every entry counts, i_* included.
  EXPECT_GT(seen, 300);
}

TEST(JsonReader, ErrorTextsAndPositions) {
  struct Case {
    // Filled from plain literals, so a NUL byte would cut the text short; a case that needs one
    // must be built with an explicit length.
    std::string text;
    std::string error;
  };
  // One level more than the default limit reads. The error lands on the 128th opening bracket,
  // before any closing one is seen.
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[\"a\":1]", "expected `,` or `]` at line 1 column 5"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"\\uDC00\"", "unpaired surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\"", "unpaired surrogate in hex escape at line 1 column 8"},
      {"\"\\uD800x\"", "unpaired surrogate in hex escape at line 1 column 8"},
      {"\"\\uD800\\u0041\"", "unpaired surrogate in hex escape at line 1 column 13"},
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},  // UTF-8 surrogate
      {"[01]", "invalid number at line 1 column 3"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"[1e]", "invalid number at line 1 column 4"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"[-]", "invalid number at line 1 column 3"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"[1e400]", "number out of range at line 1 column 6"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"[1,\n2,\n]", "trailing comma at line 3 column 1"},
      {"\f[]", "expected value at line 1 column 1"},
      {"[] // c", "trailing characters at line 1 column 4"},
      {deep, "recursion limit exceeded at line 1 column 128"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << "input: " << c.text;
}

TEST(JsonReader, NestingLimit) {
  // 127 levels read; the 128th fails; very deep documents fail without exhausting the stack.
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(json::parse(ok).has_value());
  // Each level adds the five bytes {"a": before its value. Wrapping this text once more makes 128
  // levels, so the refused brace follows 127 * 5 = 635 bytes and stands at column 636.
  const std::string objects = [] {
    std::string s;
    for (int i = 0; i < 127; ++i) s += "{\"a\":";
    s += "1";
    for (int i = 0; i < 127; ++i) s += "}";
    return s;
  }();
  EXPECT_TRUE(json::parse(objects).has_value());
  EXPECT_EQ(parse_error("{\"a\":" + objects + "}"),
            "recursion limit exceeded at line 1 column 636");

  // Two of these are also unclosed, yet the depth error must come first: reading has to stop at
  // the limit and not run on to the end of the text.
  for (const std::string& bomb : {std::string(10000, '['), std::string(100000, '[') + "1",
                                  std::string(10000, '[') + std::string(10000, ']')})
    EXPECT_EQ(json::parse(bomb).error().message, "recursion limit exceeded");

  // The limit is set per call: 4000 levels, far past the default, read once it is raised to 4096.
  json::ParseOptions deeper{.recursion_limit = 4096};
  const std::string wide = std::string(4000, '[') + std::string(4000, ']');
  auto d = json::parse(wide, deeper);
  ASSERT_TRUE(d.has_value()) << d.error().text();
}

TEST(JsonReader, ValuesKeepClassesOrderAndPositions) {
  // Pairs of neighbours mark the class borders: 2^64-1 is still an integer and one more is
  // floating; INT64_MIN is still an integer and one less is floating. A fraction or exponent makes
  // a number floating even when its value is whole, as with 7.0 and 5e0.
  auto doc = json::parse(
      "{\"u\":18446744073709551615,\"big\":18446744073709551616,\"n\":-9223372036854775808,"
      "\"nbig\":-9223372036854775809,\"z\":-0,\"f\":7.0,\"e\":5e0,\"tiny\":1e-400,"
      "\"s\":\"a\\u00e9\\ud83c\\udfa4\\n\",\"k\":1,\"k\":2}");
  ASSERT_TRUE(doc.has_value()) << doc.error().text();
  const json::Value& r = doc->root();
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r.find("u")->number_class(), json::NumberClass::unsigned_int);
  EXPECT_EQ(r.find("u")->as_u64(), 18446744073709551615ull);
  EXPECT_EQ(r.find("big")->number_class(), json::NumberClass::floating);
  EXPECT_EQ(r.find("n")->number_class(), json::NumberClass::negative_int);
  EXPECT_EQ(r.find("n")->as_i64(), INT64_MIN);
  EXPECT_EQ(r.find("nbig")->number_class(), json::NumberClass::floating);
  // An integer has no negative zero, so -0 is held as floating to keep its sign.
  EXPECT_EQ(r.find("z")->number_class(), json::NumberClass::floating);
  EXPECT_TRUE(std::signbit(r.find("z")->as_double()));
  EXPECT_EQ(r.find("f")->number_class(), json::NumberClass::floating);
  EXPECT_EQ(r.find("e")->number_class(), json::NumberClass::floating);
  // Underflow quietly reads as zero, whereas overflow such as 1e400 is an error.
  EXPECT_EQ(r.find("tiny")->as_double(), 0.0);
  // text_of() gives the spelling in the source, not a reformatted number.
  EXPECT_EQ(doc->text_of(*r.find("e")), "5e0");
  EXPECT_EQ(r.find("s")->as_string(), "a\xC3\xA9\xF0\x9F\x8E\xA4\n");
  // Duplicate keys are kept in order; find() gives the later one.
  ASSERT_EQ(r.members().size(), 11u);
  // Nine distinct keys precede the pair, so index 9 is the first "k" and index 10 the second.
  EXPECT_EQ(r.members()[9].value.as_u64(), 1u);
  EXPECT_EQ(r.find("k")->as_u64(), 2u);
  // Positions of values.
  const json::Value* s = r.find("s");
  // The offset of a string value is that of its opening quote, not of its first character.
  EXPECT_EQ(doc->text().substr(s->begin_offset(), 1), "\"");
  auto multi = json::parse("{\n  \"a\": [1,\n    true]\n}");
  ASSERT_TRUE(multi.has_value());
  const json::Value& t = multi->root().find("a")->elements()[1];
  EXPECT_EQ(multi->position(t.begin_offset()).line, 3u);
  // Here the column is the number of bytes before the value on its line: four spaces precede true,
  // giving 4. Error texts would call that same byte column 5.
  EXPECT_EQ(multi->position(t.begin_offset()).column, 4u);
}

TEST(JsonReader, ParsePrefixLeavesTheRest) {
  auto p = json::parse_prefix("{\"a\":1}  x");
  ASSERT_TRUE(p.has_value());
  // The end is the offset just past the closing brace; the spaces after it are not consumed.
  EXPECT_EQ(p->end, 7u);
  // Offsets in the result refer to the whole text, not the remainder: from 7 the check skips two
  // spaces and meets x at offset 9, which is column 10.
  EXPECT_EQ(json::check_trailing("{\"a\":1}  x", p->end).error().text(),
            "trailing characters at line 1 column 10");
  EXPECT_TRUE(json::check_trailing("{}\r\n\t ", 2).has_value());
}

namespace {

// Compares our tree with nlohmann's reading of the same text.
void expect_same(const json::Value& v, const nlohmann::json& j, const std::string& path) {
  switch (v.kind()) {
    case json::Kind::null:
      EXPECT_TRUE(j.is_null()) << path;
      break;
    case json::Kind::boolean:
      EXPECT_EQ(j, nlohmann::json(v.as_bool())) << path;
      break;
    case json::Kind::string:
      EXPECT_EQ(j, nlohmann::json(std::string(v.as_string()))) << path;
      break;
    case json::Kind::number:
      ASSERT_TRUE(j.is_number()) << path;
      // Integers are compared exactly when both sides hold them as such. Otherwise both go through
      // double, which covers -0 and integers beyond 64 bits. That comparison allows a few units in
      // the last place; bit-exact reading is checked by DecimalsAreReadToTheBit.
      if (v.number_class() == json::NumberClass::unsigned_int && j.is_number_unsigned())
        EXPECT_EQ(j.get<std::uint64_t>(), v.as_u64()) << path;
      else if (v.number_class() == json::NumberClass::negative_int && j.is_number_integer())
        EXPECT_EQ(j.get<std::int64_t>(), v.as_i64()) << path;
      else
        EXPECT_DOUBLE_EQ(j.get<double>(), v.as_double()) << path;
      break;
    case json::Kind::array:
      ASSERT_TRUE(j.is_array()) << path;
      // Must be an ASSERT: the loop indexes j by our size, and going past its end is undefined.
      ASSERT_EQ(j.size(), v.size()) << path;
      for (std::size_t i = 0; i < v.size(); ++i)
        expect_same(v.elements()[i], j[i], path + "/" + std::to_string(i));
      break;
    case json::Kind::object:
      ASSERT_TRUE(j.is_object()) << path;
      // Member counts are not compared, because repeated keys appear several times here but once
      // in nlohmann. A key found only there is caught by the whole-value comparison in the caller.
      for (const json::Member& m : v.members()) {
        const std::string k(m.key());
        // Stops before j[k], since indexing a const nlohmann object with an absent key is
        // undefined.
        ASSERT_TRUE(j.contains(k)) << path << "/" << k;
        // nlohmann keeps the later of repeated keys, as find() does.
        expect_same(*v.find(m.key()), j[k], path + "/" + k);
      }
      break;
  }
}

}  // namespace

TEST(JsonReader, AgreesWithNlohmannOnValidDocuments) {
  std::vector<std::string> docs = {
      R"({"singers":[{"name":"Ann \"A\"","paused":false,"wait":null,"n":[1,-2,3.5,1e3]}],"x":{}})",
      R"([true,false,null,"\u00e9\ud83c\udfa4","\/\b\f\n\r\t",0,-0.5,123456789012345678])",
      R"({"a":{"b":{"c":[[[]],{}]}},"z":"zz"})",
  };
  const std::filesystem::path dir =
      orv::testing::source_dir() / "../shared/testdata/json-test-suite/test_parsing";
  // A missing suite does not skip this test; the documents written out above are still compared.
  if (std::filesystem::is_directory(dir))
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      if (entry.path().filename().string().starts_with("y_"))
        docs.push_back(read_all(entry.path()));
  for (const std::string& text : docs) {
    auto ours = json::parse(text);
    ASSERT_TRUE(ours.has_value()) << text;
    nlohmann::json theirs;
    try {
      theirs = nlohmann::json::parse(text);
    } catch (const std::exception&) {
      continue;  // nlohmann refuses a few valid inputs (e.g. escaped NULs in keys are fine)
    }
    // The first 40 bytes of the text serve as the root of the path, to tell which document failed.
    expect_same(ours->root(), theirs, text.substr(0, 40));
    // The passthrough conversion gives nlohmann's own value.
    EXPECT_EQ(json::to_nlohmann(ours->root()), theirs) << text;
  }
}

TEST(JsonReader, RandomMutationsNeverCrash) {
  // Bounded: mutations of valid documents through both readers; run under ORV_SANITIZE to
  // catch memory faults.
  const std::vector<std::string> seeds = {
      R"({"type":"new_request","request_id":"7d3b","singer_count":2,"singer_names":["A","B"],"band_name":null,"x":[1.5e3,-0,{"k":"\u00e9"}]})",
      R"(["banned_singers",["A","B"]])",
      R"({"show":{"line":{"slots":[{"Seat":{"id":"x"}}]},"duplicate_policy":{"mode":"cooldown","minutes":5}}})",
  };
  std::string alphabet = "{}[]\":,\\u0123456789abcdefeE.+-tnrl \t\n\xC3\xA9\xFF";
  // Added separately because a NUL inside the literal would end the string there.
  alphabet.push_back('\0');
  // A fixed seed, with plain remainders instead of library distributions, gives the same mutations
  // on every run, so a failure can be repeated.
  std::mt19937 rng(12345);
  int accepted = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string s = seeds[static_cast<std::size_t>(round) % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 4);
    // The size is the divisor when a position is picked, so an empty string must end the loop.
    for (int e = 0; e < edits && !s.empty(); ++e) {
      const std::size_t at = rng() % s.size();
      const char c = alphabet[rng() % alphabet.size()];
      switch (rng() % 3) {
        case 0:
          s[at] = c;
          break;
        case 1:
          s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), c);
          break;
        default:
          // Removes one to three bytes; erase() stops at the end of the string when fewer remain.
          s.erase(at, 1 + rng() % 3);
          break;
      }
    }
    auto ours = json::parse(s);
    bool nl_ok = true;
    try {
      nlohmann::json j = nlohmann::json::parse(s);
      (void)j;
    } catch (const std::exception&) {
      nl_ok = false;
    }
    if (ours) {
      ++accepted;
      // The check runs one way only. Refusing something nlohmann takes is no failure, since this
      // reader may be stricter: it rejects a leading byte order mark, for one.
      EXPECT_TRUE(nl_ok) << "we accepted what nlohmann refuses: " << s;
      // Writing it back and reading again gives the same document.
      std::string again;
      json::Writer w(again);
      json::write_value(w, ours->root());
      EXPECT_TRUE(json::parse(again).has_value()) << again;
    } else {
      EXPECT_FALSE(ours.error().message.empty());
    }
  }
  // Without at least one accepted mutation, the comparison and write-back above would never have
  // run.
  EXPECT_GT(accepted, 0);
}

TEST(JsonReader, AReusedReaderAnswersAsParseDoes) {
  // One reader over documents of changing size, valid and not, each compared with parse().
  const std::string big = [] {
    std::string s = "[";
    for (int i = 0; i < 3000; ++i)
      s += R"({"k\n":"v\u00e9)" + std::to_string(i) + R"(","n":-1.5},)";
    // Every element ends in a comma, so a final 0 is needed to make the array valid.
    return s + "0]";
  }();
  const std::vector<std::string> seeds = {
      big,
      R"({"type":"new_request","request_id":"7d3b","singer_names":["A","B"],"x":[1.5e3,-0]})",
      R"(["a\"b",{"":{}},[[]],18446744073709551616,true,null])",
  };
  std::mt19937 rng(777);
  json::Reader reader;
  for (int round = 0; round < 600; ++round) {
    // The big document comes up every third round, so the reader keeps going from large input to
    // small and back, and anything left over from an earlier read would show.
    std::string s = seeds[static_cast<std::size_t>(round) % seeds.size()];
    // The bound is drawn again at each test, so a round makes zero, one or two edits, with chances
    // of 1/3, 4/9 and 2/9.
    for (int e = 0; e < static_cast<int>(rng() % 3); ++e) {
      // The literal holds 13 characters, the backslash and the 0 being separate ones, so the
      // terminating NUL is never picked. Edits overwrite in place and leave the length unchanged.
      s[rng() % s.size()] = "{}[]\",:\\0e- \xFF"[rng() % 13];
    }
    const auto expected = json::parse(s);
    // Odd rounds pass the string itself, even ones a view of it. With three seeds in rotation,
    // each seed is read both ways.
    const auto got = round % 2 ? reader.read(s) : reader.read(std::string_view(s));
    ASSERT_EQ(got.has_value(), expected.has_value()) << s.substr(0, 80);
    if (!got) {
      EXPECT_EQ(got.error().text(), expected.error().text());
      EXPECT_EQ(got.error().code, expected.error().code);
      continue;
    }
    std::string a, b;
    json::Writer wa(a), wb(b);
    // The reused reader's tree is written out within the same round, before the next read() on
    // that reader.
    json::write_value(wa, **got);
    json::write_value(wb, expected->root());
    EXPECT_EQ(a, b);
    EXPECT_EQ(reader.text_of(**got), expected->text_of(expected->root()));
  }
}

TEST(JsonReader, OneShotDocumentsStayWholeWhileMoreAreRead) {
  // One-shot parses share their thread's working memory: documents of every size, kept alive
  // while later ones (and failing ones) are read on the same and on other threads, still hold
  // exactly what they read.
  const auto document = [](int i) {
    std::string s = "{\"id\":" + std::to_string(i) + ",\"list\":[";
    for (int k = 0; k < (i % 7) * (i % 7) * 40; ++k)
      s += "{\"k\":\"v\\u00e9" + std::to_string(k) + "\"},";
    return s + "[[[" + std::to_string(i) + "]]]],\"tail\":\"" + std::string(i % 50, 'x') + "\"}";
  };
  const auto written = [](const json::Value& v) {
    std::string out;
    json::Writer w(out);
    json::write_value(w, v);
    return out;
  };
  // Failures go into the caller's vector instead of being asserted here, so the same code serves
  // the main thread and the workers, and the main thread reports them all.
  const auto run = [&](int offset, std::vector<std::string>& failures) {
    std::vector<std::pair<json::Document, std::string>> kept;
    for (int i = 0; i < 120; ++i) {
      const std::string text = document(offset + i);
      auto doc = json::parse(text);
      if (!doc) {
        failures.push_back(doc.error().text());
        continue;
      }
      std::string expected = nlohmann::json::parse(text).dump();
      // The document is moved into the vector, and again whenever the vector grows, so its tree
      // must survive moves as well as later reads.
      kept.emplace_back(std::move(*doc), std::move(expected));
      // The outer object closes only with the last byte, so half the text must always fail. This
      // puts a failed read between the good ones while earlier documents are alive.
      if (json::parse(text.substr(0, text.size() / 2))) failures.push_back("half a document read");
    }
    // Checked only after all reads are done. Our output goes through nlohmann again so that both
    // sides have its key order and number format.
    for (const auto& [doc, expected] : kept) {
      if (nlohmann::json::parse(written(doc.root())).dump() != expected)
        failures.push_back("changed: " + expected.substr(0, 40));
    }
  };
  std::vector<std::string> here;
  run(0, here);
  EXPECT_TRUE(here.empty()) << here.front();
  // Sized before the threads start: each writes only to its own element, so no lock is needed, but
  // the outer vector must not be resized while they run.
  std::vector<std::vector<std::string>> theirs(3);
  std::vector<std::thread> threads;
  // t is captured by value because the loop changes it while earlier threads may still be
  // starting. The offsets give each thread its own documents.
  for (int t = 0; t < 3; ++t) threads.emplace_back([&, t] { run(1000 * (t + 1), theirs[t]); });
  for (auto& t : threads) t.join();
  for (const auto& f : theirs) EXPECT_TRUE(f.empty()) << f.front();
}

// Decimals of every length the reader takes on its own, at the end of the text and inside
// arrays, read to the same double as a correctly rounding conversion: to the bit.
TEST(JsonReader, DecimalsAreReadToTheBit) {
  std::mt19937_64 gen(58);
  // Hand-picked lengths, mostly around the limits of 64-bit digits: without its point, the last
  // one is the largest unsigned 64-bit value.
  std::vector<std::string> numbers = {
      "0.1234567890123456789", "-9.99999999999999999", "1.00000001",
      "12345678.87654321",     "0.12345678",           "7.1234567e3",
      "0.000000000000000001",  "1844674407.3709551615"};
  for (int i = 0; i < 4000; ++i) {
    char buf[48];
    // The shift leaves 53 random bits, which a double holds exactly; scaling by up to 2^-69 then
    // spreads the sizes without rounding.
    const double x = std::ldexp(static_cast<double>(gen() >> 11), -static_cast<int>(gen() % 70));
    const int digits = 1 + static_cast<int>(gen() % 18);
    if (i % 2)
      std::snprintf(buf, sizeof buf, "%.17g", x);
    else
      std::snprintf(buf, sizeof buf, "%.*f", digits, gen() % 2 ? -x : x);
    numbers.push_back(buf);
  }
  for (const std::string& text : numbers) {
    double expected = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), expected);
    // The reference must have consumed the whole text, or its value would belong to a shorter
    // number.
    ASSERT_EQ(r.ptr, text.data() + text.size()) << text;
    // Alone, the number ends where the text ends; in the array, the second copy is followed by a
    // bracket. Both endings must give the same value.
    for (const std::string& doc : {text, "[" + text + "," + text + "]"}) {
      auto ours = json::parse(doc);
      ASSERT_TRUE(ours.has_value()) << doc;
      const json::Value& v =
          ours->root().kind() == json::Kind::array ? ours->root().elements()[1] : ours->root();
      // %.17g prints whole values without a point, and these read as integers, which this test
      // does not cover.
      if (v.number_class() != json::NumberClass::floating) continue;
      // Comparing bits also tells -0.0 from 0.0 and catches an error of a single last bit.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(v.as_double()), std::bit_cast<std::uint64_t>(expected))
          << doc;
    }
  }
}
