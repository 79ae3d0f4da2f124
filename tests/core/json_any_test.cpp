// Read values crossing into nlohmann's models: each conversion must give what nlohmann's own
// reading of the text gives.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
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

}  // namespace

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
