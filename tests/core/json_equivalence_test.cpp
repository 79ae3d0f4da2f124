// The strict reader against an independent one, nlohmann-json, on many texts: generated documents,
// their truncations and mutations, strings with escapes and multi-byte sequences at every offset
// of a vector block, numbers of every form, literals and what neither may take. Both must agree
// on whether a text is JSON and on every value, number class and bit, string, key and member
// order (nlohmann is read through its event interface, so repeated keys survive). Our own entry
// points, parse() and a reused Reader, with the reading loop's baseline build and its AVX2 build,
// must also agree among themselves on every offset and on each error's code, text and position.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/parser.hpp"
#include "core/json/reader.hpp"
#include "support/source_dir.hpp"

namespace json = orv::json;

namespace {

void dump_bytes(std::string& out, std::string_view s) {
  out += std::to_string(s.size());
  out += ':';
  out.append(s);
  out += ' ';
}

void dump_number(std::string& out, json::NumberClass cls, std::uint64_t bits) {
  out += "c" + std::to_string(static_cast<int>(cls)) + "=" + std::to_string(bits) + " ";
}

// Every field a caller can see, in one text; with `offsets`, where each value and key lies too.
// Arrays and objects give their size after their contents, as an event reader learns it.
void dump(std::string& out, const json::Value& v, bool offsets) {
  out += "k" + std::to_string(static_cast<int>(v.kind()));
  if (offsets) out += "@" + std::to_string(v.begin_offset()) + "-" + std::to_string(v.end_offset());
  out += ' ';
  switch (v.kind()) {
    case json::Kind::null:
      break;
    case json::Kind::boolean:
      out += v.as_bool() ? "T " : "F ";
      break;
    case json::Kind::number:
      switch (v.number_class()) {
        case json::NumberClass::unsigned_int:
          dump_number(out, v.number_class(), v.as_u64());
          break;
        case json::NumberClass::negative_int:
          dump_number(out, v.number_class(), static_cast<std::uint64_t>(v.as_i64()));
          break;
        case json::NumberClass::floating:
          dump_number(out, v.number_class(), std::bit_cast<std::uint64_t>(v.as_double()));
          break;
      }
      break;
    case json::Kind::string:
      dump_bytes(out, v.as_string());
      break;
    case json::Kind::array:
      out += "[ ";
      for (const json::Value& e : v.elements()) dump(out, e, offsets);
      out += "]" + std::to_string(v.size()) + " ";
      break;
    case json::Kind::object:
      out += "{ ";
      for (const json::Member& m : v.members()) {
        dump_bytes(out, m.key());
        if (offsets) out += "^" + std::to_string(m.key_end_offset()) + " ";
        dump(out, m.value, offsets);
      }
      out += "}" + std::to_string(v.size()) + " ";
      break;
  }
}

constexpr std::string_view kRefused = "refused";

// nlohmann's reading of `text` in the form of dump() without offsets, or kRefused. The reader
// is held to the same nesting limit. Two things it takes that a strict reader need not are read
// as refusals: a byte order mark before the value (which RFC 8259 lets a reader skip or refuse)
// and a NUL byte outside a string, which nlohmann treats as the end of the text.
class Independent final : public nlohmann::json_sax<nlohmann::json> {
 public:
  static std::string read(const std::string& text, std::uint32_t limit) {
    if (text.starts_with("\xEF\xBB\xBF")) return std::string(kRefused);
    Independent sax(limit);
    if (!nlohmann::json::sax_parse(text, &sax)) return std::string(kRefused);
    if (text.find('\0') != std::string::npos) return std::string(kRefused);
    return std::move(sax.out_);
  }

  bool null() override { return value("k0 "); }
  bool boolean(bool b) override { return value(b ? "k1 T " : "k1 F "); }
  bool number_unsigned(number_unsigned_t u) override {
    return number(json::NumberClass::unsigned_int, u);
  }
  // Minus zero is the only negative integer nlohmann reads as 0; ours keeps its sign, as a float.
  bool number_integer(number_integer_t i) override {
    if (i == 0) return number(json::NumberClass::floating, std::bit_cast<std::uint64_t>(-0.0));
    return number(json::NumberClass::negative_int, static_cast<std::uint64_t>(i));
  }
  bool number_float(number_float_t d, const string_t&) override {
    return number(json::NumberClass::floating, std::bit_cast<std::uint64_t>(d));
  }
  bool string(string_t& s) override {
    count();
    out_ += "k3 ";
    dump_bytes(out_, s);
    return true;
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open("k5 { "); }
  bool key(string_t& k) override {
    dump_bytes(out_, k);
    return true;
  }
  bool end_object() override { return close('}'); }
  bool start_array(std::size_t) override { return open("k4 [ "); }
  bool end_array() override { return close(']'); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  explicit Independent(std::uint32_t limit) : limit_(limit) {}

  void count() {
    if (!sizes_.empty()) ++sizes_.back();
  }
  bool value(const char* text) {
    count();
    out_ += text;
    return true;
  }
  bool number(json::NumberClass cls, std::uint64_t bits) {
    count();
    out_ += "k2 ";
    dump_number(out_, cls, bits);
    return true;
  }
  bool open(const char* text) {
    if (sizes_.size() + 1 >= limit_) return false;  // at most limit - 1 levels
    count();
    out_ += text;
    sizes_.push_back(0);
    return true;
  }
  bool close(char bracket) {
    out_ += bracket + std::to_string(sizes_.back()) + " ";
    sizes_.pop_back();
    return true;
  }

  std::uint32_t limit_;
  std::vector<std::size_t> sizes_;
  std::string out_;
};

std::string dump_error(const json::Error& e) {
  return "error " + std::to_string(static_cast<int>(e.code)) + " " + e.text();
}

// Compares parse() with nlohmann on `text`, and both of a reused reader's entry points in both
// builds of the reading loop with parse(); the first disagreement fails the test with the text
// that showed it.
class Checker {
 public:
  Checker() : wide_(json::detail::use_wide_scan(true)) {}
  ~Checker() { json::detail::use_wide_scan(true); }

  bool agree(const std::string& text, std::uint32_t limit = 128) {
    const json::ParseOptions options{.recursion_limit = limit};
    json::detail::use_wide_scan(false);
    const auto doc = json::parse(text, options);
    std::string plain;
    std::string full;
    if (doc) {
      dump(plain, doc->root(), false);
      dump(full, doc->root(), true);
    } else {
      plain = kRefused;
      full = dump_error(doc.error());
    }
    const std::string want = Independent::read(text, limit);
    if (plain != want) return report("", "parse against nlohmann", text, want, plain + " " + full);
    for (const bool wide : {false, true}) {
      if (wide && !wide_) continue;  // no AVX2 here: the baseline build is all there is
      json::detail::use_wide_scan(wide);
      if (!agree_with(full, text, options, wide)) return false;
    }
    ++checked_;
    return true;
  }
  int checked() const { return checked_; }

 private:
  bool agree_with(const std::string& want, const std::string& text,
                  const json::ParseOptions& options, bool wide) {
    const char* how = wide ? "wide " : "";
    if (wide) {
      const auto doc = json::parse(text, options);
      std::string parsed;
      if (doc)
        dump(parsed, doc->root(), true);
      else
        parsed = dump_error(doc.error());
      if (parsed != want) return report(how, "parse", text, want, parsed);
    }
    for (int in_place = 0; in_place < 2; ++in_place) {
      const auto root =
          in_place ? reader_.read(text, options) : reader_.read(std::string_view(text), options);
      std::string got;
      if (root)
        dump(got, **root, true);
      else
        got = dump_error(root.error());
      if (got != want) return report(how, in_place ? "reader" : "reader (copy)", text, want, got);
    }
    return true;
  }

  static bool report(const char* build, const char* how, const std::string& text,
                     std::string_view want, std::string_view got) {
    ADD_FAILURE() << build << how << " disagrees on text (" << text.size() << " bytes) <"
                  << text.substr(0, 300) << ">\n  expected: " << want.substr(0, 400)
                  << "\n  got:      " << got.substr(0, 400);
    return false;
  }

  const bool wide_;
  json::Reader reader_;
  int checked_ = 0;
};

// Random documents, with every kind of value, string and number the grammar allows and some
// whitespace between tokens.
class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  std::string document() {
    std::string out;
    value(out, 0);
    ws(out);
    return out;
  }

  void string_body(std::string& out) {
    static const char* const pieces[] = {"a",
                                         "Zz",
                                         "0123456789abcdef",
                                         " ",
                                         "\\\"",
                                         "\\\\",
                                         "\\/",
                                         "\\b",
                                         "\\f",
                                         "\\n",
                                         "\\r",
                                         "\\t",
                                         "\\u0041",
                                         "\\u00e9",
                                         "\\u20AC",
                                         "\\uD83C\\uDFA4",
                                         "\\u0000",
                                         "\xC3\xA9",
                                         "\xE2\x80\x94",
                                         "\xF0\x9F\x8E\xA4",
                                         "\xEF\xBF\xBF",
                                         "\xF4\x8F\xBF\xBF",
                                         "\x7F",
                                         "the quick brown fox jumps over the lazy dog"};
    const int n = static_cast<int>(rng_() % 12);
    for (int i = 0; i < n; ++i) out += pieces[rng_() % std::size(pieces)];
  }

  void number(std::string& out) {
    if (rng_() % 4 == 0) out += '-';
    switch (rng_() % 6) {
      case 0:
        out += '0';
        break;
      case 1:
        digits(out, 1 + rng_() % 3);
        break;
      default:
        digits(out, 1 + rng_() % 24);
        break;
    }
    if (rng_() % 3 == 0) {
      out += '.';
      out += std::to_string(rng_() % 10);
      if (rng_() % 2) digits(out, rng_() % 20);
    }
    if (rng_() % 4 == 0) {
      out += "eE"[rng_() % 2];
      if (rng_() % 2) out += "+-"[rng_() % 2];
      out += std::to_string(rng_() % (rng_() % 4 == 0 ? 400 : 30));
    }
  }

 private:
  void digits(std::string& out, std::size_t n) {
    out += static_cast<char>('1' + rng_() % 9);
    for (std::size_t i = 1; i < n; ++i) out += static_cast<char>('0' + rng_() % 10);
  }

  void ws(std::string& out) {
    if (rng_() % 3) return;
    static const char* const spaces[] = {" ", "\n", "\t", "\r\n", "  "};
    out += spaces[rng_() % std::size(spaces)];
  }

  void value(std::string& out, int depth) {
    ws(out);
    const unsigned pick = rng_() % (depth > 5 ? 6 : 9);
    switch (pick) {
      case 0:
        out += "null";
        break;
      case 1:
        out += rng_() % 2 ? "true" : "false";
        break;
      case 2:
      case 3:
        number(out);
        break;
      case 4:
      case 5:
        out += '"';
        string_body(out);
        out += '"';
        break;
      case 6:
      case 7: {
        out += '[';
        const int n = static_cast<int>(rng_() % 6);
        for (int i = 0; i < n; ++i) {
          if (i) out += ',';
          value(out, depth + 1);
        }
        ws(out);
        out += ']';
        break;
      }
      default: {
        out += '{';
        const int n = static_cast<int>(rng_() % 6);
        for (int i = 0; i < n; ++i) {
          if (i) out += ',';
          ws(out);
          out += '"';
          if (rng_() % 4 == 0)
            string_body(out);
          else
            out += std::string(1, static_cast<char>('a' + rng_() % 3));  // repeats included
          out += '"';
          ws(out);
          out += ':';
          value(out, depth + 1);
        }
        ws(out);
        out += '}';
        break;
      }
    }
  }

  std::mt19937 rng_;
};

}  // namespace

TEST(JsonEquivalence, GeneratedDocumentsTheirTruncationsAndMutations) {
  Checker check;
  Generator gen(20261216);
  std::mt19937 rng(99);
  const std::string alphabet =
      std::string("{}[]\":,\\u0123456789eE.+-tnrl \t\n\x01\xC3\xA9\xFF") + std::string(1, '\0');
  for (int round = 0; round < 1500; ++round) {
    const std::string doc = gen.document();
    ASSERT_TRUE(check.agree(doc));
    // Every prefix ends inside some token: each of the end-of-text failures.
    if (doc.size() < 300) {
      for (std::size_t n = 0; n < doc.size(); ++n) ASSERT_TRUE(check.agree(doc.substr(0, n)));
    }
    for (int m = 0; m < 6; ++m) {
      std::string s = doc;
      for (int e = 0; e < 1 + static_cast<int>(rng() % 3); ++e) {
        const std::size_t at = rng() % (s.size() + 1);
        const char c = alphabet[rng() % alphabet.size()];
        if (at == s.size() || rng() % 2)
          s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), c);
        else
          s[at] = c;
      }
      ASSERT_TRUE(check.agree(s));
    }
  }
  // Nesting around the limit, also with a limit of the caller's.
  for (std::uint32_t depth : {1u, 2u, 126u, 127u, 128u, 129u, 600u}) {
    const std::string arrays = std::string(depth, '[') + std::string(depth, ']');
    std::string objects;
    for (std::uint32_t i = 0; i < depth; ++i) objects += "{\"k\": ";
    objects += "[]" + std::string(depth, '}');
    for (std::uint32_t limit : {0u, 1u, 2u, 128u, 5000u}) {
      ASSERT_TRUE(check.agree(arrays, limit));
      ASSERT_TRUE(check.agree(objects, limit));
    }
  }
  EXPECT_GT(check.checked(), 10000);
}

TEST(JsonEquivalence, StringsWithSpecialBytesAtEveryOffset) {
  // Each piece after 0..70 plain bytes, so that it falls at every offset of a 16- and a 32-byte
  // block, with more plain text after it or the end of the text right after it.
  const std::vector<std::string> pieces = {"\"",
                                           "\\n",
                                           "\\\"",
                                           "\\u00e9",
                                           "\\uD83C\\uDFA4",
                                           "\\uDC00",
                                           "\\uD800x",
                                           "\\u12",
                                           "\\q",
                                           "\\",
                                           "\xC3\xA9",
                                           "\xE2\x80\x94",
                                           "\xF0\x9F\x8E\xA4",
                                           "\xC3",
                                           "\xE2\x80",
                                           "\xF0\x9F\x8E",
                                           "\xC0\xAF",
                                           "\xED\xA0\x80",
                                           "\xF4\x90\x80\x80",
                                           "\xFF",
                                           "\x80",
                                           "\x01",
                                           "\x1F",
                                           "\x7F",
                                           std::string(1, '\0'),
                                           "\t"};
  Checker check;
  for (const std::string& piece : pieces) {
    for (std::size_t before = 0; before <= 70; ++before) {
      const std::string lead(before, 'x');
      for (const std::string& after : {std::string(), std::string("y"), std::string(40, 'z')}) {
        const std::string body = lead + piece + after;
        ASSERT_TRUE(check.agree("\"" + body + "\""));
        ASSERT_TRUE(check.agree("\"" + body));
        ASSERT_TRUE(check.agree("{\"" + body + "\":1}"));
        ASSERT_TRUE(check.agree("[\"" + body + "\",\"" + lead + "\"]"));
      }
    }
  }
  // Long strings of multi-byte text and escapes, at every alignment.
  for (std::size_t shift = 0; shift < 33; ++shift) {
    std::string body(shift, 'a');
    for (int i = 0; i < 40; ++i) body += i % 3 ? "\xC3\xA9-\xE2\x82\xAC" : "\\t\\u00e9";
    ASSERT_TRUE(check.agree("\"" + body + "\""));
    ASSERT_TRUE(check.agree("[\"" + body + "\xC3\"]"));
  }
  // Strings whose decoded text outgrows the arena's chunk while they are read.
  for (const std::size_t run : {std::size_t{3}, std::size_t{37}, std::size_t{700}}) {
    std::string huge = "[\"a\\n\",\"";
    for (std::size_t i = 0; i < 200'000 / run; ++i) huge += std::string(run, 'x') + "\\u00e9\\\"";
    huge += "\"]";
    ASSERT_TRUE(check.agree(huge));
  }
  // A string that outgrows the largest chunk with an escape every few bytes: the reused reader's
  // string must grow by doubling, not move whole at every escape past that size.
  std::string escaped = "\"";
  for (int i = 0; i < 500'000; ++i) escaped += "xxxxx\\n";
  escaped += "\"";
  ASSERT_TRUE(check.agree(escaped));
}

TEST(JsonEquivalence, NumbersOfEveryForm) {
  Checker check;
  const std::vector<std::string> fixed = {
      "0", "-0", "0.0", "-0.0", "1", "-1", "9007199254740992", "9007199254740993",
      "18446744073709551615", "18446744073709551616", "-9223372036854775808",
      "-9223372036854775809", "99999999999999999999", "123456789012345678901234567890", "0.1",
      "0.3", "1.5", "12.642857142857142", "3.141592653589793238462643383279", "1e22", "1e23",
      "9007199254740993.0", "4.9e-324", "2.4703282292062327e-324", "2.4703282292062328e-324",
      "1.7976931348623157e308", "1.7976931348623159e308", "1e-400", "-1e-400", "1e400", "0e0",
      "0E+1", "0.000001", "1234567.891e-3", "00", "01", "-01", "1.", ".5", "-", "--1", "+1", "1e",
      "1e+", "1.e5", "0x10", "1_0", "1.5e5.5", "1E-07",
      // Integers at the edges of both classes.
      "9223372036854775807", "9223372036854775808", "-9223372036854775807", "18446744073709551614",
      "-18446744073709551615", "00000000000000000001",
      // Exponents, and minus zero in each form.
      "1e308", "-1e400", "1E+400", "1e-2147483649", "1e2147483648", "1e99999999999999999999",
      "123e-2", "-0e0", "-0.0e-5", "-0E+3", "-1e-400",
      // Denormals, the smallest normal and the boundary
      // between them.
      "5e-324", "-4.9e-324", "1e-310", "2.2250738585072011e-308", "2.2250738585072014e-308",
      "2.225073858507201136057409796709131975934819546351645"
      "6e-308",
      // Many digits, where a short cut must not round.
      "0.000000000000000000000000000000000000000000000001e48",
      "100000000000000000000000000000000000000000000e-44",
      "9007199254740993.000000000000000000000000000000001"};
  for (const std::string& n : fixed) {
    ASSERT_TRUE(check.agree(n));
    ASSERT_TRUE(check.agree("[" + n + "]"));
    ASSERT_TRUE(check.agree("{\"n\":" + n + " }"));
  }
  // Decimals of up to 19 digits whose quotient, rounded to the x87's 64 bits, lands exactly on
  // a midpoint between two doubles: rounding that again may go the wrong way.
  std::mt19937_64 rng(5);
  int hard = 0;
  for (int i = 0; i < 4'000'000 && hard < 300; ++i) {
    const std::uint64_t m = 10'000'000'000'000'000ull + rng() % 9'000'000'000'000'000'000ull;
    const int f = 1 + static_cast<int>(rng() % 18);
    long double scale = 1;
    for (int k = 0; k < f; ++k) scale *= 10;
    const long double q = static_cast<long double>(m) / scale;
    std::uint64_t mantissa;
    std::memcpy(&mantissa, &q, sizeof mantissa);
    if ((mantissa & 0x7FF) != 0x400) continue;
    ++hard;
    std::string text = std::to_string(m);
    text.insert(text.size() - static_cast<std::size_t>(f), ".");
    ASSERT_TRUE(check.agree(text));
  }
  EXPECT_GT(hard, 100);
  for (std::uint64_t n = (1ull << 52) + 12345; n < (1ull << 52) + 12345 + 64; ++n) {
    ASSERT_TRUE(check.agree(std::to_string(n) + ".5"));          // exact midpoints
    ASSERT_TRUE(check.agree(std::to_string(2 * n + 1) + ".0"));  // and above 2^53
  }
  Generator gen(7);
  for (int i = 0; i < 20000; ++i) {
    std::string n;
    gen.number(n);
    ASSERT_TRUE(check.agree("[" + n + "," + n + "]"));
  }
}

TEST(JsonEquivalence, LiteralsEscapesAndWhatNeitherTakes) {
  const std::vector<std::string> texts = {
      // Literals, whole and broken.
      "true", "false", "null", " null\n", "[true,false,null]", "tru", "fals", "nul", "nulll",
      "truex", "True", "NULL", "nan", "NaN", "Infinity", "-Infinity", "[true false]", "truefalse",
      "t", "n", "f",
      // Escapes and surrogates.
      R"("\"\\\/\b\f\n\r\t")", R"("\u0000")", R"("\u001f")", R"("\u00E9\u00e9")",
      R"("\uD834\uDD1E")", R"("\ud834\udd1e")", R"("\uDBFF\uDFFF")", R"("\uD800\uDC00")",
      R"("\uDD1E\uD834")", R"("\uD834")", R"("\uD834x")", R"("\uD834\u0041")",
      R"("\uD834\uD834\uDD1E")", R"("\uDFFF")", R"("\u12")", R"("\u12G4")", R"("\x41")",
      R"("\U0041")", R"("\a")", R"("\')", R"("\ ")", "\"\\\n\"", "\"tab\there\"",
      "\"\xED\xA0\x80\"", "\"\xF4\x8F\xBF\xBF\"", "\"\xF4\x90\x80\x80\"", "\"\xC0\x80\"",
      "\"\xE0\x80\xAF\"", "\"\xF0\x80\x80\xAF\"", "\"\xF8\x88\x80\x80\x80\"", "\"\x80\"",
      "\"\xEF\xBB\xBF\"",
      // Nesting, members and what does not close.
      "[]", "{}", "[[]]", "[{}]", "{\"a\":[1,{\"b\":null}]}", "{\"a\":1,\"a\":2}", "{\"\":0}",
      "[1,]", "[,1]", "[1,,2]", "{\"a\":1,}", "{,}", "{\"a\"}", "{\"a\" 1}", "{\"a\":}", "{a:1}",
      "{'a':1}", "{1:1}", "[", "]", "{", "}", "[}", "{]", "[1", "{\"a\":1", "[]]", "{}}", "[][]",
      "{}{}", "1 2", "\"a\"\"b\"", "\"a\" ,",
      // Around the value: only the four whitespace bytes, and nothing else after it.
      "", " ", "\t\n\r 1 \t\n\r",
      "\x0b"
      "1",
      "\x0c"
      "1",
      "1\x0c",
      "\xC2\xA0"
      "1",
      "1;", "/* c */ 1", "1 // c", "# c\n1", "\xEF\xBB\xBF{}", std::string("[1]\0", 4),
      std::string("\0[1]", 4), std::string("\"a\0\"", 4)};
  Checker check;
  for (const std::string& text : texts) {
    ASSERT_TRUE(check.agree(text));
    ASSERT_TRUE(check.agree("[" + text + "]"));
    ASSERT_TRUE(check.agree("{\"k\":" + text + "}"));
  }
}

TEST(JsonEquivalence, TestSuiteFiles) {
  const std::filesystem::path dir =
      orv::testing::source_dir() / "../shared/testdata/json-test-suite/test_parsing";
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no JSONTestSuite at " << dir;
  Checker check;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    EXPECT_TRUE(check.agree(ss.str())) << entry.path().filename();
  }
  EXPECT_GT(check.checked(), 300);
}
