/*
 * Pins how UUIDs are parsed, printed, generated, ordered and hashed. Parsing takes the hyphenated,
 * plain, braced and urn:uuid: forms and names the fault in other text, while printing gives a
 * single lower-case form. Version 5 ids are checked against fixed vectors, and random ones by
 * their marker bits and by being distinct across threads.
 */
#include "core/uuid.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <unordered_set>
#include <vector>

namespace orv {
namespace {

constexpr std::string_view kCanonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(UuidParse, AcceptsEveryStandardForm) {
  const char* forms[] = {
      "67e55044-10b1-426f-9247-bb680e5fe0c8",   "67E55044-10B1-426F-9247-BB680E5FE0C8",
      "67e5504410b1426f9247bb680e5fe0c8",       "67E5504410b1426F9247bb680e5fE0C8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8}", "urn:uuid:67e55044-10b1-426f-9247-bb680E5FE0C8",
  };
  for (const char* form : forms) {
    auto id = Uuid::parse(form);
    ASSERT_TRUE(id.has_value()) << form << ": " << id.error();
    EXPECT_EQ(id->str(), kCanonical) << form;
  }
  auto id = Uuid::parse(kCanonical);
  // Bytes keep the order of the text: the first pair, 67, is byte 0 and the last, c8, is byte 15.
  // The version is the high half of byte 6, here the 4 of 426f.
  EXPECT_EQ(id->bytes()[0], 0x67);
  EXPECT_EQ(id->bytes()[15], 0xc8);
  EXPECT_EQ(id->version(), 4);
}

TEST(UuidParse, DescribesEachFault) {
  struct Case {
    std::string input;
    std::string error;
  };
  // A bad character is reported before a wrong group count, as "not-a-uuid" shows, and the count
  // before a group's length. Positions start at 1 and include the prefix: urn:uuid: takes 9, so
  // the last of the 36 characters after it is at 45. The braced form needs its hyphens; without
  // them it counts as one group.
  const Case cases[] = {
      {"", "invalid length: found 0"},
      {"67e5504410b1426f9247bb680e5fe0c", "invalid length: found 31"},
      {"67e5504410b1426f9247bb680e5fe0c8a", "invalid length: found 33"},
      {"67e5504410b1426f9247bb680e5fe0cg", "invalid character: found `g` at 32"},
      {"not-a-uuid", "invalid character: found `n` at 1"},
      {"67e55044-10b1-426f-9247-bb680e5fe0cX", "invalid character: found `X` at 36"},
      {"67e55044 10b1-426f-9247-bb680e5fe0c8", "invalid character: found ` ` at 9"},
      {"67e55044-10b1-426f-9247-bb680e5fe0\xC3\xA9", "invalid character: found `\xC3\xA9` at 35"},
      {"URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8", "invalid character: found `U` at 1"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8", "invalid character: found `{` at 1"},
      {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0cz", "invalid character: found `z` at 45"},
      {"67e55044-10b1-426f-9247", "invalid group count: expected 5, found 4"},
      {"67e55044-10b1-426f-9247-bb68-0e5fe0c8", "invalid group count: expected 5, found 6"},
      {"{67e5504410b1426f9247bb680e5fe0c8}", "invalid group count: expected 5, found 1"},
      {"67e5504-410b1-426f-9247-bb680e5fe0c8",
       "invalid group length in group 1: expected 8, found 7"},
      {"67e55044-10b-1426f-9247-bb680e5fe0c8",
       "invalid group length in group 2: expected 4, found 3"},
      {"67e55044-10b1-426f--9247bb680e5fe0c8",
       "invalid group length in group 4: expected 4, found 0"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c",
       "invalid group length in group 5: expected 12, found 11"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8a}",
       "invalid group length in group 5: expected 12, found 13"},
  };
  for (const auto& c : cases) {
    auto id = Uuid::parse(c.input);
    ASSERT_FALSE(id.has_value()) << c.input;
    EXPECT_EQ(id.error(), c.error) << c.input;
  }
}

TEST(Uuid, TextIsLowerCaseHyphenatedAndRoundTrips) {
  // Only the marker bits of the input change: the high half of byte 6 becomes 4, turning 3210 into
  // 4210, and the top two bits of byte 8 become 10, turning 0123 into 8123.
  Uuid id = Uuid::v4_from_bits(0xFEDCBA9876543210ull, 0x0123456789ABCDEFull);
  EXPECT_EQ(id.str(), "fedcba98-7654-4210-8123-456789abcdef");
  EXPECT_EQ(Uuid::parse(id.str()).value(), id);
  EXPECT_EQ(Uuid().str(), "00000000-0000-0000-0000-000000000000");
}

TEST(Uuid, V5MatchesKnownVectors) {
  auto dns = Uuid::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8").value();
  EXPECT_EQ(Uuid::v5(dns, "python.org").str(), "886313e1-3b8a-5372-9b90-0c9aee199e5d");
  EXPECT_EQ(Uuid::namespace_oid().str(), "6ba7b812-9dad-11d1-80b4-00c04fd430c8");
  // Long names are hashed whole, not cut at some buffer size.
  std::string long_name(1000, 'x');
  Uuid a = Uuid::v5(Uuid::namespace_oid(), long_name);
  EXPECT_EQ(a, Uuid::v5(Uuid::namespace_oid(), long_name));
  EXPECT_NE(a, Uuid::v5(Uuid::namespace_oid(), long_name.substr(0, 999)));
  EXPECT_EQ(a.version(), 5);
}

TEST(Uuid, V4IsRandomWithVersionAndVariantAcrossThreads) {
  std::vector<std::vector<Uuid>> per_thread(4);
  std::vector<std::thread> threads;
  // Each thread fills a vector of its own, so no lock is needed, and the outer vector keeps its
  // size while they run, so the references stay valid.
  for (auto& ids : per_thread) {
    threads.emplace_back([&ids] {
      for (int i = 0; i < 2000; ++i) ids.push_back(Uuid::v4());
    });
  }
  for (auto& t : threads) t.join();

  std::unordered_set<Uuid> seen;
  for (const auto& ids : per_thread) {
    for (const auto& id : ids) {
      EXPECT_EQ(id.version(), 4);
      // The mask keeps the top two bits of byte 8, which must read 10 for the standard variant.
      EXPECT_EQ(id.bytes()[8] & 0xC0, 0x80);
      seen.insert(id);
    }
  }
  // Four threads with 2000 ids each; a smaller set would mean that an id came up twice.
  EXPECT_EQ(seen.size(), 8000u);
}

TEST(Uuid, OrderAndHashFollowTheBytes) {
  Uuid a = Uuid::parse("00000000-0000-4000-8000-000000000001").value();
  Uuid b = Uuid::parse("00000000-0000-4000-8000-000000000002").value();
  EXPECT_LT(a, b);
  // Parsing the text of a gives a separate but equal value; equal ids must hash alike or an
  // unordered_set could not find them.
  EXPECT_EQ(std::hash<Uuid>{}(a), std::hash<Uuid>{}(Uuid::parse(a.str()).value()));
  std::set<Uuid> ordered{b, a};
  EXPECT_EQ(*ordered.begin(), a);
}

}  // namespace
}  // namespace orv
