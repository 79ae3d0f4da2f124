// Values crossing into nlohmann's models: read values, values written through their codecs, and
// ordered values into the key-sorted model. Each conversion must give what nlohmann's own reading
// of the written text gives.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"

namespace json = orv::json;
using nlohmann::ordered_json;

namespace {

// Same kinds (unsigned and signed integers told apart), same values, same member order.
template <class J>
void expect_identical(const J& a, const J& b, const std::string& path = "") {
  ASSERT_EQ(a.type(), b.type()) << path << ": " << a.dump() << " vs " << b.dump();
  if (a.is_object()) {
    ASSERT_EQ(a.size(), b.size()) << path;
    auto ib = b.begin();
    for (auto ia = a.begin(); ia != a.end(); ++ia, ++ib) {
      ASSERT_EQ(ia.key(), ib.key()) << path;
      expect_identical(ia.value(), ib.value(), path + "/" + ia.key());
    }
  } else if (a.is_array()) {
    ASSERT_EQ(a.size(), b.size()) << path;
    for (std::size_t i = 0; i < a.size(); ++i)
      expect_identical(a[i], b[i], path + "/" + std::to_string(i));
  } else {
    EXPECT_EQ(a, b) << path;
  }
}

// An object of `n` members "k<i>": i, where every `every`-th member repeats the key of the first
// member of its run of `every`.
std::string object_text(std::size_t n, std::size_t every) {
  std::string text = "{";
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) text += ',';
    const std::size_t name = every != 0 && i % every == every - 1 ? i - (every - 1) : i;
    text += "\"k" + std::to_string(name) + "\":" + std::to_string(i);
  }
  return text + "}";
}

struct Sample {
  std::map<std::string, std::vector<float>> floats;
  std::int64_t below = -7;
  std::int64_t above = 7;
  std::uint64_t big = std::numeric_limits<std::uint64_t>::max();
  double fraction = 0.1;
  double infinite = std::numeric_limits<double>::infinity();
  std::string ill_formed =
      "a\xFF"
      "b\xE2\x82";
  std::optional<std::string> none;
  json::RawValue raw{R"({"b":[1,-2,3.5e0],"a":{}})"};
};

}  // namespace

template <>
struct orv::json::Codec<Sample> {
  static void write(Writer& w, const Sample& s) {
    w.begin_object();
    w.member("floats", s.floats);
    w.member("below", s.below);
    w.member("above", s.above);
    w.member("big", s.big);
    w.member("fraction", s.fraction);
    w.member("infinite", s.infinite);
    w.member("ill\xC0key", s.ill_formed);
    w.member("none", s.none);
    w.member("raw", s.raw);
    w.member("below", s.above);  // a repeated key
    w.member("empty", std::vector<int>{});
    w.end_object();
  }
};

TEST(JsonAny, ReadObjectsKeepOrderAndRepeatedKeysAsNlohmannReadsThem) {
  // Small objects (members searched) and large ones (members indexed), with and without
  // repeated keys, nested in an array.
  for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 40u, 3000u}) {
    for (std::size_t every : {0u, 2u, 5u}) {
      const std::string text = "[" + object_text(n, every) + ",{\"x\":" + object_text(n, every) +
                               ",\"x\":null,\"y\":" + object_text(n, 0) + "}]";
      SCOPED_TRACE(testing::Message() << n << " members, every " << every << " repeated");
      auto doc = json::parse(text);
      ASSERT_TRUE(doc.has_value());
      expect_identical(json::to_ordered_nlohmann(doc->root()), ordered_json::parse(text));
      expect_identical(json::to_nlohmann(doc->root()), nlohmann::json::parse(text));
    }
  }
}

TEST(JsonAny, AHundredThousandMembersArriveWholeAndInOrder) {
  const std::size_t n = 100'000;
  auto doc = json::parse(object_text(n, 1000));
  ASSERT_TRUE(doc.has_value());
  const ordered_json j = json::to_ordered_nlohmann(doc->root());
  // Every 1000th member repeats the key of the run's first member, which keeps its place and
  // takes the later value.
  ASSERT_EQ(j.size(), n - n / 1000);
  std::size_t place = 0;
  for (auto it = j.begin(); it != j.end(); ++it, ++place) {
    const std::size_t i = place + place / 999;  // past the repeats before it
    ASSERT_EQ(it.key(), "k" + std::to_string(i));
    ASSERT_EQ(it.value(), i % 1000 == 0 ? i + 999 : i) << it.key();
  }
}

TEST(JsonAny, AWrittenValueConvertsAsItsTextReadsBack) {
  Sample s;
  s.floats = {{"b", {0.1f, -1.5e-7f, 3.4e38f, 16777216.0f}}, {"a", {}}};
  for (int i = 0; i < 50; ++i) s.floats["m" + std::to_string(i)] = {static_cast<float>(i) / 7};
  const std::string text = json::write(s);
  const ordered_json expected = ordered_json::parse(text);
  const ordered_json direct = json::to_ordered_json(s);
  expect_identical(direct, expected);
  // The float of 32 bits keeps the digits it was written with, not its widened double.
  EXPECT_EQ(direct["floats"]["b"][0].get<double>(), 0.1);
  EXPECT_TRUE(direct["above"].is_number_unsigned());
  EXPECT_TRUE(direct["infinite"].is_null());
  EXPECT_EQ(direct["ill\xEF\xBF\xBDkey"],
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  EXPECT_EQ(direct.begin().key(), "floats");

  // Lists of records and bare scalars take the same road.
  const std::vector<Sample> two(2);
  expect_identical(json::to_ordered_json(two), ordered_json::parse(json::write(two)));
  expect_identical(json::to_ordered_json(std::string("x")), ordered_json("x"));
  expect_identical(json::to_ordered_json(std::optional<int>()), ordered_json(nullptr));
}

TEST(JsonAny, AnOrderedValueConvertsToTheSortedModelAsItsTextReadsBack) {
  ordered_json o = ordered_json::parse(R"({"z":[1,-2,{"b":null,"a":true}],"y":"\u00e9","x":2.5})");
  o["neg"] = std::int64_t{-3};
  o["signed"] = std::int64_t{3};  // reads back unsigned
  o["nan"] = std::nan("");        // written as null
  o["nested"] = o;
  expect_identical(json::to_nlohmann(o), nlohmann::json::parse(o.dump()));
}
