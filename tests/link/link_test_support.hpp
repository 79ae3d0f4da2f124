#pragma once
// Shared helpers of the show-link tests: golden vectors and refusals as tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/host_message.hpp"
#include "link/server_message.hpp"

namespace orv::link::linktest {

// A value, the exact text the writer gives for it, and other texts that read as the same value
// (the tag elsewhere, the array form, keys left out for their defaults, unknown keys).
template <class Message>
struct Golden {
  std::string name;
  Message value;
  std::string text;
  std::vector<std::string> also_reads = {};
};

// A frame that must fail, with its message and whether it carries a position suffix.
struct Refusal {
  std::string input;
  std::string message;
  bool positioned = false;
};

template <class Message, class Parse, class Serialize>
void check_goldens(const std::vector<Golden<Message>>& goldens, Parse parse, Serialize serialize) {
  for (const auto& g : goldens) {
    SCOPED_TRACE(g.name);
    EXPECT_EQ(serialize(g.value), g.text);
    std::vector<std::string> inputs{g.text};
    inputs.insert(inputs.end(), g.also_reads.begin(), g.also_reads.end());
    for (const auto& in : inputs) {
      SCOPED_TRACE(in);
      auto got = parse(in);
      ASSERT_TRUE(got.has_value()) << got.error().text();
      EXPECT_TRUE(*got == g.value);
    }
  }
}

template <class Parse>
void check_refusals(const std::vector<Refusal>& refusals, Parse parse) {
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.input);
    auto got = parse(r.input);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message, r.message);
    EXPECT_EQ(got.error().has_position(), r.positioned) << got.error().text();
    if (!r.positioned) {
      EXPECT_EQ(got.error().text(), r.message);
    }
  }
}

}  // namespace orv::link::linktest
