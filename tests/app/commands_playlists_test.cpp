// The deck and saved playlist commands through the dispatcher: argument decoding, the deck
// check before any database work, answers, and what each change announces.
#include <fstream>

#include "app/command_fixture.hpp"
#include "app/commands/playlists.hpp"
#include "dj/recording_background.hpp"

namespace orv::testing {
namespace {

using nlohmann::ordered_json;

// Runs the playlist commands as JSON text through the dispatcher and checks them from three sides:
// their answers, the events they announce and the work they hand to a recording background.
// GoogleTest builds a new fixture for each test, so the recorder starts afresh each time.
class PlaylistCommands : public CommandFixture {
 protected:
  PlaylistCommands() {
    // The fixed seed makes the shuffle repeatable, so a test can expect one exact order from it.
    app::register_deck_playlist_commands(registry(), [] { return std::uint64_t{12345}; });
    app::register_saved_playlist_commands(registry());
    // The slot and the fixture hold the same recorder, so a test can set the current track and
    // count the queued work. The member's initializer runs before this body, so the pointer is
    // already set.
    states().manage(std::make_shared<app::DjBackgroundSlot>(background));
  }

  ordered_json track(const std::string& name) {
    const auto path = data_dir() / (name + ".mp3");
    std::ofstream(path) << name;
    return {{"filepath", path.string()}, {"artist", "A"}, {"title", name}, {"format", ""}};
  }
  // Without a position the key is left out altogether, which is a different input from an explicit
  // null.
  std::string add(int deck, const ordered_json& t, std::optional<std::uint64_t> position = {}) {
    ordered_json a{{"deck", deck}, {"track", t}};
    if (position) a["position"] = *position;
    return a.dump();
  }
  // Reads through the command itself, so a call also queues background work for the rows it shows
  // and adds to what take_queued() returns.
  std::vector<std::string> titles(int deck) {
    std::vector<std::string> out;
    for (const auto& row : ok("dj_get_deck_playlist", ordered_json{{"deck", deck}}.dump()))
      out.push_back(row["title"]);
    return out;
  }
  // Taking the events empties the sink: a second call sees only what came after the first, and
  // events of other names are dropped.
  std::vector<ordered_json> updates() {
    std::vector<ordered_json> out;
    for (const auto& e : events_.take())
      if (e.name == "deck-playlist-updated") out.push_back(e.payload);
    return out;
  }

  std::shared_ptr<dj::testing::RecordingBackground> background =
      std::make_shared<dj::testing::RecordingBackground>();
};

TEST_F(PlaylistCommands, ArgumentsAreDecodedAndTheDeckCheckedFirst) {
  // The blank playlist name would be refused as well, but the deck's text has to win over it.
  const std::pair<const char*, std::string> refused[] = {
      {"dj_get_deck_playlist", R"({"deck":2})"},
      {"dj_shuffle_deck_playlist", R"({"deck":7})"},
      {"dj_move_deck_track", R"({"deck":2,"from":0,"to":1})"},
      {"dj_save_playlist_as", R"({"deck":2,"name":"  "})"},
      {"dj_load_saved_playlist", R"({"deck":2,"playlistId":1})"},
  };
  // The deck is read from index 8 of the text, just after {"deck":, so each entry must start with
  // a deck of one digit.
  for (const auto& [name, args] : refused)
    EXPECT_EQ(error(name, args),
              "invalid deck index: " + std::to_string(args[8] - '0') + " (must be 0 or 1)")
        << name;
  EXPECT_FALSE(std::filesystem::exists(db_path())) << "no database work for a refused deck";

  // 256 does not fit a u8 and fails while it is decoded; the 7 above decodes and is refused by the
  // deck check.
  EXPECT_EQ(error("dj_get_deck_playlist", R"({"deck":256})"),
            "invalid args `deck` for command `dj_get_deck_playlist`: invalid value: integer "
            "`256`, expected u8");
  EXPECT_EQ(error("dj_add_deck_track", R"({"deck":0,"track":{"filepath":"/x","artist":"",)"
                                       R"("title":""}})"),
            "invalid args `track` for command `dj_add_deck_track`: missing field `format`");
  // Replacing the opening brace puts the position in front; add() wrote none here, so the key is
  // not doubled.
  EXPECT_EQ(error("dj_add_deck_track", add(0, track("T1")).replace(0, 1, R"({"position":-1,)")),
            "invalid args `position` for command `dj_add_deck_track`: invalid value: integer "
            "`-1`, expected u64");
  EXPECT_EQ(error("dj_remove_deck_tracks_by_path", R"({"deck":0,"filepaths":[1]})"),
            "invalid args `filepaths` for command `dj_remove_deck_tracks_by_path`: invalid type: "
            "integer `1`, expected a string");
  EXPECT_EQ(error("dj_delete_saved_playlist", R"({"playlist_id":1})"),
            "command dj_delete_saved_playlist missing required key playlistId");
}

TEST_F(PlaylistCommands, EditsAnswerAndAnnounceTheirDeck) {
  const auto t1 = track("T1"), t2 = track("T2"), t3 = track("T3");
  EXPECT_EQ(ok("dj_get_deck_playlist", R"({"deck":0})"), ordered_json::array());
  EXPECT_EQ(ok("dj_add_deck_track", add(0, t1)), nullptr);
  EXPECT_EQ(ok("dj_add_deck_track", add(0, t2)), nullptr);
  // The array form of a track, and a position of null meaning "at the end".
  EXPECT_EQ(ok("dj_add_deck_track",
               ordered_json{
                   {"deck", 0}, {"track", {t3["filepath"], "A", "T3", ""}}, {"position", nullptr}}
                   .dump()),
            nullptr);
  background->set_current(t1["filepath"].get<std::string>());
  // Position 0 may not displace the current T1, and T3 is already listed, so it moves instead of
  // appearing twice: T1, T2, T3 becomes T1, T3, T2.
  EXPECT_EQ(ok("dj_add_deck_track", add(0, t3, 0)), nullptr);
  EXPECT_EQ(titles(0), (std::vector<std::string>{"T1", "T3", "T2"}));
  EXPECT_EQ(updates(), (std::vector<ordered_json>{0, 0, 0, 0}));
  EXPECT_EQ(background->take_queued().size(), 4u + 3u) << "each add, then each view row";

  const auto row = ok("dj_get_deck_playlist", R"({"deck":0})").at(0);
  EXPECT_EQ(row.dump(), ordered_json({{"filepath", t1["filepath"]},
                                      {"artist", "A"},
                                      {"title", "T1"},
                                      {"format", ""},
                                      {"bpm", nullptr},
                                      {"key_camelot", nullptr}})
                            .dump());

  // Unlike the add above, a move may go ahead of the current T1: T1, T3, T2 becomes T2, T1, T3.
  EXPECT_EQ(ok("dj_move_deck_track", R"({"deck":0,"from":2,"to":0})"), nullptr);
  EXPECT_EQ(titles(0), (std::vector<std::string>{"T2", "T1", "T3"}));
  EXPECT_EQ(ok("dj_shuffle_deck_playlist", R"({"deck":0})"), nullptr);
  EXPECT_EQ(titles(0), (std::vector<std::string>{"T2", "T3", "T1"})) << "seed 12345";
  // Three rows end at index 2. The refused removal announces nothing, so it is absent from the
  // updates counted below.
  EXPECT_EQ(error("dj_remove_deck_track", R"({"deck":0,"index":3})"), "Index out of range");
  EXPECT_EQ(ok("dj_remove_deck_track", R"({"deck":0,"index":0})"), nullptr);
  // T3 and T1 are left at this point; the answer counts the rows removed, so the unknown path adds
  // nothing.
  EXPECT_EQ(ok("dj_remove_deck_tracks_by_path",
               ordered_json{{"deck", 0}, {"filepaths", {t1["filepath"], "/nowhere"}}}.dump()),
            1);
  // An empty list removes nothing and still announces deck 1, the last entry of the updates below.
  EXPECT_EQ(ok("dj_remove_deck_tracks_by_path", R"({"deck":1,"filepaths":[]})"), 0);
  EXPECT_EQ(titles(0), (std::vector<std::string>{"T3"}));
  EXPECT_EQ(updates(), (std::vector<ordered_json>{0, 0, 0, 0, 1}));
  // Four adds and the five later edits that succeeded; the refused removal does not count.
  EXPECT_EQ(background->refreshes(), 9);
}

TEST_F(PlaylistCommands, SavedPlaylistsThroughTheCommands) {
  ok("dj_add_deck_track", add(0, track("T1")));
  ok("dj_add_deck_track", add(0, track("T2")));
  const auto id = ok("dj_save_playlist_as", R"({"deck":0,"name":"  Friday  "})");
  ASSERT_TRUE(id.is_number_integer());
  // Names are compared with their case, so this is a second playlist and not an overwrite of the
  // first.
  EXPECT_EQ(ok("dj_save_playlist_as", R"({"deck":1,"name":"friday"})").get<std::int64_t>(),
            id.get<std::int64_t>() + 1);
  EXPECT_EQ(ok("dj_list_saved_playlists").dump(),
            ordered_json::array({{{"id", id}, {"name", "Friday"}},
                                 {{"id", id.get<std::int64_t>() + 1}, {"name", "friday"}}})
                .dump());
  EXPECT_EQ(error("dj_save_playlist_as", R"({"deck":0,"name":" \t "})"),
            "Playlist name can't be empty");
  // Discards what the adds announced, so the last check sees only the steps after this.
  updates();

  // The unknown key playlist_id is ignored: were 999 used, the deck would not receive T1 and T2.
  EXPECT_EQ(ok("dj_load_saved_playlist",
               ordered_json{{"deck", 1}, {"playlistId", id}, {"playlist_id", 999}}.dump()),
            nullptr);
  EXPECT_EQ(titles(1), (std::vector<std::string>{"T1", "T2"}));
  EXPECT_EQ(ok("dj_delete_saved_playlist", ordered_json{{"playlistId", id}}.dump()), nullptr);
  EXPECT_EQ(ok("dj_load_saved_playlist", ordered_json{{"deck", 1}, {"playlistId", id}}.dump()),
            nullptr);
  EXPECT_TRUE(titles(1).empty()) << "a playlist that is gone empties the deck";
  // One update for each of the two loads, the one that emptied the deck included; the delete
  // announces none.
  EXPECT_EQ(updates(), (std::vector<ordered_json>{1, 1}));
}

}  // namespace
}  // namespace orv::testing
