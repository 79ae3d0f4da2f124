// Generated values of every variant survive writing and reading in all accepted forms, and
// random or mangled frames never break either reader.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/json/record.hpp"
#include "core/text.hpp"
#include "link/host_message.hpp"
#include "link/server_message.hpp"
#include "message_gen.hpp"

namespace orv::link {
namespace {

using linktest::MessageGen;

// What the properties need of each set.
struct HostSet {
  using Message = HostMessage;
  static std::string write(const Message& m) { return serialize_host_message(m); }
  static auto read(std::string_view t) { return parse_host_message(t); }
};
struct ServerSet {
  using Message = ServerToHostMessage;
  static std::string write(const Message& m) { return serialize_server_to_host_message(m); }
  static auto read(std::string_view t) { return parse_server_to_host_message(t); }
};

template <class Set>
void check_round_trips(std::uint64_t seed, int per_variant) {
  using Message = typename Set::Message;
  const json::Variants& vs = json_variants(static_cast<const Message*>(nullptr));
  MessageGen gen(seed);
  for (std::size_t index = 0; index < std::variant_size_v<Message>; ++index) {
    const json::VariantCase& c = vs.cases()[index];
    SCOPED_TRACE(c.tag);
    for (int n = 0; n < per_variant; ++n) {
      const Message m = gen.message<Message>(index);
      const std::string text = Set::write(m);
      ASSERT_TRUE(orv::is_valid_utf8(text));

      auto back = Set::read(text);
      ASSERT_TRUE(back) << back.error().text() << "\n" << text;
      ASSERT_TRUE(*back == m) << text;

      // Compact, in declared order, every field present: an order-keeping reader that writes
      // the same escapes gives the very same text back, and the keys are the declared ones.
      const auto doc = nlohmann::ordered_json::parse(text);
      ASSERT_EQ(doc.dump(), text);
      std::vector<std::string> keys;
      for (const auto& [k, v] : doc.items()) keys.push_back(k);
      std::vector<std::string> expected{"type"};
      if (c.record)
        for (const auto& f : c.record->fields()) expected.push_back(f.key);
      ASSERT_EQ(keys, expected);
      ASSERT_EQ(doc["type"], c.tag);

      // The array form and the tag written last read as the same value.
      nlohmann::ordered_json array = nlohmann::ordered_json::array();
      nlohmann::ordered_json tag_last = nlohmann::ordered_json::object();
      for (const auto& [k, v] : doc.items()) {
        array.push_back(v);
        if (k != "type") tag_last[k] = v;
      }
      tag_last["type"] = c.tag;
      auto from_array = Set::read(array.dump());
      ASSERT_TRUE(from_array) << from_array.error().text() << "\n" << array.dump();
      ASSERT_TRUE(*from_array == m);
      auto from_tag_last = Set::read(tag_last.dump());
      ASSERT_TRUE(from_tag_last) << from_tag_last.error().text();
      ASSERT_TRUE(*from_tag_last == m);
    }
  }
}

TEST(LinkRoundTrip, EveryHostMessageVariant) {
  check_round_trips<HostSet>(20240611, 40);
}

TEST(LinkRoundTrip, EveryServerToHostMessageVariant) {
  check_round_trips<ServerSet>(7051, 40);
}

// Mangles a valid frame: flips, inserts, deletes, repeats and cuts bytes, favouring the bytes
// that steer a JSON reader.
std::string mangle(MessageGen& gen, std::string s) {
  static const char kBytes[] = "\"{}[],:\\u0-1e.+ \t\n\xff\xc3\x80\xed\xa0\xf4";
  const auto edits = 1 + gen.below(4);
  for (std::uint64_t i = 0; i < edits; ++i) {
    const std::size_t at = s.empty() ? 0 : gen.below(s.size());
    switch (gen.below(6)) {
      case 0:
        if (!s.empty()) s[at] = static_cast<char>(gen.below(256));
        break;
      case 1:
        s.insert(at, 1, kBytes[gen.below(sizeof kBytes - 1)]);
        break;
      case 2:
        s.erase(at, 1 + gen.below(8));
        break;
      case 3:
        s.insert(at, s.substr(at, 1 + gen.below(16)));
        break;
      case 4:
        s.resize(at);
        break;
      default:
        if (!s.empty()) s[at] = kBytes[gen.below(sizeof kBytes - 1)];
    }
  }
  return s;
}

template <class Set>
void check_random_inputs(std::uint64_t seed, int rounds) {
  using Message = typename Set::Message;
  MessageGen gen(seed);
  int accepted = 0;
  for (int n = 0; n < rounds; ++n) {
    std::string frame;
    if (n % 10 == 0) {
      // Pure noise now and then.
      frame.resize(gen.below(64));
      for (char& ch : frame) ch = static_cast<char>(gen.below(256));
    } else {
      const auto index = gen.below(std::variant_size_v<Message>);
      frame = mangle(gen, Set::write(gen.message<Message>(index)));
    }
    auto got = Set::read(frame);
    if (!got) {
      ASSERT_FALSE(got.error().message.empty()) << frame;
      continue;
    }
    // Whatever reads must write and read back to itself.
    ++accepted;
    const std::string again = Set::write(*got);
    auto back = Set::read(again);
    ASSERT_TRUE(back) << back.error().text() << "\n" << again;
    ASSERT_TRUE(*back == *got) << frame;
  }
  // Mangled frames that still read (an edited text, an unknown key) keep the check honest.
  EXPECT_GT(accepted, 0);
}

TEST(LinkRandomInput, HostReaderNeverBreaks) {
  check_random_inputs<HostSet>(99, 20000);
}
TEST(LinkRandomInput, ServerReaderNeverBreaks) {
  check_random_inputs<ServerSet>(123, 20000);
}

}  // namespace
}  // namespace orv::link
