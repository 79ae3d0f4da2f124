// The compact writer: escaping, ill-formed UTF-8, number forms, structure and pretty output.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/json/json.hpp"

namespace json = orv::json;

TEST(JsonWriter, StringEscaping) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Inputs with an embedded NUL need an explicit length, and "a\xFF" is split from "b" because a
  // hex escape would swallow the b as another digit. E2 82 is a valid but cut-off start, so it
  // gives one replacement; ED cannot be followed by A0, so ED A0 80 gives three.
  const std::vector<Case> cases = {
      {"\t\"\\\xC3\xA9/", "\"\\t\\\"\\\\\xC3\xA9/\""},
      {"\b\f\n\r", "\"\\b\\f\\n\\r\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {std::string("a\0b", 3), "\"a\\u0000b\""},
      {"\xF0\x9F\x8E\xA4 long enough to take the word-at-a-time path",
       "\"\xF0\x9F\x8E\xA4 long enough to take the word-at-a-time path\""},
      // Ill-formed UTF-8 becomes U+FFFD, one per maximal ill-formed subpart.
      {"a\xFF"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"\xE2\x82", "\"\xEF\xBF\xBD\""},
      {"\xE2\x82"
       "x",
       "\"\xEF\xBF\xBDx\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) EXPECT_EQ(json::quote(c.in), c.out);
  // What the writer produces always reads back.
  for (const Case& c : cases) EXPECT_TRUE(json::parse(json::quote(c.in)).has_value()) << c.out;
  // The loop above only checks that parsing succeeds; this compares the content. It takes
  // well-formed input, since replaced bytes could not come back.
  EXPECT_EQ(json::parse(json::quote("\t\"\\\xC3\xA9/\x01"))->root().as_string(),
            "\t\"\\\xC3\xA9/\x01");
}

TEST(JsonWriter, FloatForms) {
  struct Case {
    double v;
    std::string text;
  };
  // Doubles are plain decimals from 0.00001 up to, but not including, 1e16, and whole values gain
  // ".0". Outside that range the exponent form takes over, so 1e15 is written out in full while
  // 1e16 and 1e-6 are not.
  const std::vector<Case> f64 = {
      {12.0, "12.0"},
      {0.1, "0.1"},
      {0.3, "0.3"},
      {-2.5, "-2.5"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1e21, "1e21"},
      {1.5e300, "1.5e300"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {18446744073709551616.0, "1.8446744073709552e19"},
  };
  for (const Case& c : f64) EXPECT_EQ(json::f64_text(c.v), c.text) << c.text;
  struct Case32 {
    float v;
    std::string text;
  };
  // Floats switch at other points than doubles: 1e12 and 1e-6 stay decimal, 1e13 and 1e-7 take an
  // exponent.
  const std::vector<Case32> f32 = {
      {0.1f, "0.1"},
      {1.0f, "1.0"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e13"},
      {1e-6f, "0.000001"},
      {1e-7f, "1e-7"},
      {16777216.0f, "16777216.0"},
      {3.4028235e38f, "3.4028235e38"},
      {-1.25f, "-1.25"},
  };
  for (const Case32& c : f32) EXPECT_EQ(json::f32_text(c.v), c.text) << c.text;

  std::string out;
  json::Writer w(out);
  w.begin_array();
  // JSON has no form for NaN or infinity, so both become null and the array keeps its element
  // count.
  w.f64(std::numeric_limits<double>::quiet_NaN());
  w.f32(std::numeric_limits<float>::infinity());
  w.f32(0.1f);
  // Widening first exposes the float's rounding error: the same value gives 0.1 through f32 and
  // 0.10000000149011612 through f64.
  w.f64(static_cast<double>(0.1f));
  w.end_array();
  EXPECT_EQ(out, "[null,null,0.1,0.10000000149011612]");
}

// Random bit patterns reach very large, very small and negative values alike, and the fixed seed
// repeats the same sequence on every run.
TEST(JsonWriter, FloatsReadBackExactly) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    const double d = std::bit_cast<double>(rng());
    if (!std::isfinite(d)) continue;
    const std::string t = json::f64_text(d);
    auto v = json::parse(t);
    ASSERT_TRUE(v.has_value()) << t;
    // Compares bits because == would accept 0.0 for -0.0.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(v->root().as_double()), std::bit_cast<std::uint64_t>(d))
        << t;
    const float f = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
    if (!std::isfinite(f)) continue;
    const std::string tf = json::f32_text(f);
    // The parsed document is a temporary that ends with this statement, so the float is taken out
    // of it here.
    auto vf = json::from_value<float>(json::parse(tf)->root());
    ASSERT_TRUE(vf.has_value()) << tf;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(*vf), std::bit_cast<std::uint32_t>(f)) << tf;
  }
}

// One call sequence runs under both option sets, so the two outputs may differ in whitespace
// alone. The 64-bit extremes would lose digits if they passed through a double, and the empty
// array and object must stay on one line even when indented.
TEST(JsonWriter, StructureCompactAndPretty) {
  auto write = [](json::WriteOptions o) {
    std::string out;
    json::Writer w(out, o);
    w.begin_object();
    w.member("items", std::vector<std::uint32_t>{});
    w.key("n");
    w.begin_array();
    w.i64(std::numeric_limits<std::int64_t>::min());
    w.u64(std::numeric_limits<std::uint64_t>::max());
    w.begin_object();
    w.end_object();
    w.end_array();
    w.member("s", "x");
    w.member("b", false);
    w.key("z");
    w.null();
    w.end_object();
    return out;
  };
  EXPECT_EQ(
      write({}),
      R"({"items":[],"n":[-9223372036854775808,18446744073709551615,{}],"s":"x","b":false,"z":null})");
  EXPECT_EQ(
      write({.indent = 2}),
      "{\n  \"items\": [],\n  \"n\": [\n    -9223372036854775808,\n    18446744073709551615,\n"
      "    {}\n  ],\n  \"s\": \"x\",\n  \"b\": false,\n  \"z\": null\n}");
}
