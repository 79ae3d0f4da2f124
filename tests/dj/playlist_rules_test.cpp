// The list rules of deck playlist edits: where added tracks go, removing, moving, shuffling.
#include <gtest/gtest.h>

#include <limits>

#include "dj/playlists/list_rules.hpp"

namespace orv::dj::playlists {
namespace {

// The largest position there is. Adding anything to it would wrap round to a small index, so it
// shows whether the rules guard their sums and bounds.
constexpr auto kHuge = std::numeric_limits<std::uint64_t>::max();

// Artist and title are derived from the name, so a test can tell stored details from ones passed
// in later.
DeckTrack t(const std::string& name) {
  return DeckTrack{"/m/" + name, "artist " + name, "title " + name, "mp3"};
}
std::vector<DeckTrack> list_of(std::initializer_list<const char*> names) {
  std::vector<DeckTrack> out;
  for (const char* n : names) out.push_back(t(n));
  return out;
}
// Strips the three characters of "/m/" that t() puts in front, so lists can be compared by short
// names.
std::vector<std::string> names(const std::vector<DeckTrack>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.filepath.substr(3));
  return out;
}

// A position counts from the entry after the current track. With T2 current at index 1, position 0
// inserts at index 2 and position 1 at index 3. A file already listed is taken out first and put
// back, so it never appears twice.
TEST(PlaylistRules, AddPutsTheTrackAtEndOrCountedFromTheCurrentTrack) {
  struct Case {
    const char* what;
    std::vector<DeckTrack> list;
    const char* added;
    std::optional<std::uint64_t> position;
    // The file path of the playing track, not its index; nullopt means nothing is playing.
    std::optional<std::string> current;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"no position appends",
       list_of({"T1", "T2"}),
       "X",
       std::nullopt,
       std::nullopt,
       {"T1", "T2", "X"}},
      {"beyond the end appends", list_of({"T1", "T2"}), "X", 5, std::nullopt, {"T1", "T2", "X"}},
      {"after the current track",
       list_of({"T1", "T2", "T3"}),
       "X",
       0,
       "/m/T2",
       {"T1", "T2", "X", "T3"}},
      {"one later", list_of({"T1", "T2", "T3"}), "X", 1, "/m/T2", {"T1", "T2", "T3", "X"}},
      {"automix idle counts from the top",
       list_of({"T1", "T2"}),
       "X",
       0,
       std::nullopt,
       {"X", "T1", "T2"}},
      {"current track not listed counts from the top",
       list_of({"T1", "T2"}),
       "X",
       1,
       "/m/Z",
       {"T1", "X", "T2"}},
      {"listed, no position: unchanged",
       list_of({"T1", "T2", "T3"}),
       "T1",
       std::nullopt,
       std::nullopt,
       {"T1", "T2", "T3"}},
      {"listed, moved to the top",
       list_of({"T1", "T2", "T3"}),
       "T3",
       0,
       std::nullopt,
       {"T3", "T1", "T2"}},
      {"the current track itself is looked for after it is taken out",
       list_of({"T1", "T2", "T3"}),
       "T3",
       0,
       "/m/T3",
       {"T3", "T1", "T2"}},
      {"a huge position after the current track saturates",
       list_of({"T1", "T2", "T3"}),
       "X",
       kHuge,
       "/m/T1",
       {"T1", "T2", "T3", "X"}},
      {"a huge position on an empty list", {}, "X", kHuge, "/m/T1", {"X"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Works on a copy, because c.list is needed below as the list before the edit.
    auto list = c.list;
    DeckTrack added = t(c.added);
    // Marks the details passed in, so the loop below can tell whether add_track stored them or
    // kept those already in the list.
    added.artist = "given";
    add_track(list, added, c.position, c.current);
    EXPECT_EQ(names(list), c.expected);
    for (const auto& e : list) {
      const bool was_listed = std::any_of(c.list.begin(), c.list.end(), [&](const DeckTrack& o) {
        return o.filepath == e.filepath;
      });
      EXPECT_EQ(e.artist, was_listed ? "artist " + e.filepath.substr(3) : "given")
          << "a listed file keeps its stored names";
    }
  }
}

TEST(PlaylistRules, RemoveByIndexAndByPath) {
  auto list = list_of({"T1", "T2", "T3"});
  // Index 3 is one past the last of three tracks: refused, and the list stays as it was.
  EXPECT_FALSE(remove_at(list, 3));
  EXPECT_FALSE(remove_at(list, kHuge));
  EXPECT_EQ(names(list), (std::vector<std::string>{"T1", "T2", "T3"}));
  EXPECT_TRUE(remove_at(list, 1));
  EXPECT_EQ(names(list), (std::vector<std::string>{"T1", "T3"}));

  struct Case {
    std::vector<std::string> paths;
    std::size_t removed;
    std::vector<std::string> left;
  };
  // Paths must match exactly, so other letter case or a trailing slash removes nothing. The count
  // is of tracks removed, not paths given: T3 listed twice plus T1 gives 2.
  const Case cases[] = {
      {{"/m/T2", "/m/Z"}, 1, {"T1", "T3"}},
      {{"/m/Z"}, 0, {"T1", "T2", "T3"}},
      {{}, 0, {"T1", "T2", "T3"}},
      {{"/m/T3", "/m/T3", "/m/T1"}, 2, {"T2"}},
      {{"/M/T2", "/m/T2/"}, 0, {"T1", "T2", "T3"}},
  };
  for (const auto& c : cases) {
    auto l = list_of({"T1", "T2", "T3"});
    EXPECT_EQ(remove_paths(l, c.paths), c.removed);
    EXPECT_EQ(names(l), c.left);
  }
}

TEST(PlaylistRules, MoveEndsTheTrackAtTheTarget) {
  struct Case {
    std::uint64_t from, to;
    std::vector<std::string> expected;
  };
  // The target is the index in the finished list. For 0 to 2, taking A out leaves B C D, and
  // inserting at 2 gives B C A D. If either index is out of range, such as 4 in a list of four,
  // nothing moves.
  const Case cases[] = {
      {0, 2, {"B", "C", "A", "D"}},     {3, 1, {"A", "D", "B", "C"}}, {1, 4, {"A", "B", "C", "D"}},
      {4, 0, {"A", "B", "C", "D"}},     {2, 2, {"A", "B", "C", "D"}}, {0, 3, {"B", "C", "D", "A"}},
      {kHuge, 0, {"A", "B", "C", "D"}},
  };
  for (const auto& c : cases) {
    auto l = list_of({"A", "B", "C", "D"});
    move_track(l, c.from, c.to);
    EXPECT_EQ(names(l), c.expected) << c.from << " -> " << c.to;
  }
  // On an empty list even index 0 is out of range, so the call must leave it empty.
  std::vector<DeckTrack> empty;
  move_track(empty, 0, 0);
  EXPECT_TRUE(empty.empty());
}

TEST(PlaylistRules, ShuffleDependsOnlyOnTheSeedAndLength) {
  auto five = list_of({"0", "1", "2", "3", "4"});
  // The expected orders are fixed results, so changing the generator, the number of draws or their
  // order breaks these checks even if the shuffle is still fair.
  shuffle(five, 12345);
  EXPECT_EQ(names(five), (std::vector<std::string>{"0", "2", "1", "3", "4"}));
  auto six = list_of({"0", "1", "2", "3", "4", "5"});
  shuffle(six, 1700000000123456789ULL);
  EXPECT_EQ(names(six), (std::vector<std::string>{"4", "0", "3", "1", "5", "2"}));
  auto again = list_of({"0", "1", "2", "3", "4", "5"});
  shuffle(again, 1700000000123456789ULL);
  // Compares whole tracks, not just names, so each entry's details must travel with it.
  EXPECT_EQ(again, six);

  // Two tracks: one draw, the pair swapped or kept by the lowest bit of the draw.
  const bool swapped[] = {false, true, true, false};
  // Seeds 0 and 3 keep the pair and seeds 1 and 2 swap it, so both outcomes are covered with
  // neighbouring seeds.
  for (std::uint64_t seed = 0; seed < 4; ++seed) {
    auto two = list_of({"0", "1"});
    shuffle(two, seed);
    EXPECT_EQ(names(two), swapped[seed] ? (std::vector<std::string>{"1", "0"})
                                        : (std::vector<std::string>{"0", "1"}))
        << seed;
  }
  // A single track has nothing to swap with and must come through unchanged.
  auto one = list_of({"0"});
  shuffle(one, 99);
  EXPECT_EQ(names(one), (std::vector<std::string>{"0"}));
}

}  // namespace
}  // namespace orv::dj::playlists
