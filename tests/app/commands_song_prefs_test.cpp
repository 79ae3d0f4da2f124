// Each singer's saved key and tempo for a song.
#include <SQLiteCpp/Database.h>

#include "app/request_fixture.hpp"

namespace orv::reqtest {
namespace {

using nlohmann::ordered_json;

// Saves and reads a singer's pitch and tempo for a song through the command family, and checks the
// rules for what is kept. A pair is found by singer, artist and title regardless of case and outer
// spaces. A neutral pair removes the stored one, and a pair outside the player's ranges is refused
// without changing it. The row count is read straight from the database, so duplicates that a
// lookup would hide still show up.
class SongPrefCommands : public RequestFixture {
 protected:
  void save(float pitch, float tempo, std::string_view singer = "Ann",
            std::string_view artist = "Abba", std::string_view title = "Waterloo") {
    ok("save_song_pref", ordered_json{{"singerName", singer},
                                      {"artist", artist},
                                      {"title", title},
                                      {"pitch", pitch},
                                      {"tempo", tempo}}
                             .dump());
  }
  ordered_json get(std::string_view singer = "Ann", std::string_view artist = "Abba",
                   std::string_view title = "Waterloo") {
    return ok("get_song_pref",
              ordered_json{{"singerName", singer}, {"artist", artist}, {"title", title}}.dump());
  }
  std::int64_t rows() {
    // Opens a connection of its own to the database file and counts the rows directly, without
    // going through a command.
    SQLite::Database db(db_path().string());
    return db.execAndGet("SELECT COUNT(*) FROM singer_song_prefs").getInt64();
  }
};

TEST_F(SongPrefCommands, SavedPairIsFoundWhateverTheCaseAndSpaces) {
  // With nothing saved the answer is null rather than a neutral pair, and the deletion test below
  // relies on this.
  EXPECT_TRUE(get().is_null());
  save(-2.0f, 1.0f);
  EXPECT_EQ(get("ann ", "abba", "WATERLOO").dump(), R"({"pitch":-2.0,"tempo":1.0})");
  save(1.0f, 0.9f, "ANN", " Abba", "waterloo");
  // 0.9f widens to 0.8999999761581421 in the JSON that is sent, yet the answer reads 0.9, so the
  // value goes through float precision again on the way back.
  EXPECT_EQ(get().dump(), R"({"pitch":1.0,"tempo":0.9})");
  // The second save used other spellings of the same names and replaced the row instead of adding
  // one.
  EXPECT_EQ(rows(), 1);
}

TEST_F(SongPrefCommands, NeutralPairsDeleteTheRow) {
  struct Case {
    float pitch;
    float tempo;
    bool kept;
  };
  // Neutral means pitch 0, of either sign, with a tempo less than float epsilon from 1.
  // 0.99999994f is about 0.00000006 away and is dropped, while 1.0000001f is about 0.00000012
  // away, exactly epsilon, and is kept.
  const Case cases[] = {
      {0.0f, 1.0f, false},        {-0.0f, 1.0f, false},
      {0.0f, 0.99999994f, false}, {0.0f, 1.0000001f, true},  // exactly epsilon away
      {0.0f, 1.001f, true},       {0.5f, 1.0f, true},
  };
  for (const auto& c : cases) {
    // A pair that isn't neutral is stored first, so a null afterwards proves that the row was
    // deleted and not merely never written.
    save(-3.0f, 1.2f);
    save(c.pitch, c.tempo);
    EXPECT_EQ(!get().is_null(), c.kept) << c.pitch << " " << c.tempo;
  }
}

TEST_F(SongPrefCommands, PairsOutsideThePlayersRangesAreRefusedAndNothingIsStored) {
  save(-3.0f, 1.2f);
  struct Case {
    double pitch;
    double tempo;
    const char* text;  // none: stored
  };
  // Both ends of each range are allowed: -6 with 0.5 and 6 with 2 are stored.
  const Case cases[] = {
      {-6.0, 0.5, nullptr},
      {6.0, 2.0, nullptr},
      {6.5, 1.0, "Pitch 6.5 is outside the player's range of -6 to +6 semitones"},
      {-12.0, 1.0, "Pitch -12 is outside the player's range of -6 to +6 semitones"},
      {0.0, 0.0, "Tempo 0 is outside the player's range of 0.5 to 2"},
      {0.0, -1.0, "Tempo -1 is outside the player's range of 0.5 to 2"},
      {0.0, 0.49, "Tempo 0.49 is outside the player's range of 0.5 to 2"},
      {0.0, 2.5, "Tempo 2.5 is outside the player's range of 0.5 to 2"},
      {0.0, 1e30, "Tempo 1e+30 is outside the player's range of 0.5 to 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.pitch) + " " + std::to_string(c.tempo));
    const std::string args = ordered_json{
        {"singerName", "Ann"},
        {"artist", "Abba"},
        {"title", "Waterloo"},
        {"pitch", c.pitch},
        {"tempo", c.tempo}}.dump();
    if (c.text == nullptr) {
      ok("save_song_pref", args);
      EXPECT_EQ(get()["pitch"], c.pitch);
      // Puts the known pair back, so that the refusals that follow have the same stored value to
      // leave alone.
      save(-3.0f, 1.2f);
    } else {
      EXPECT_EQ(error("save_song_pref", args), c.text);
      EXPECT_EQ(get().dump(), R"({"pitch":-3.0,"tempo":1.2})") << "the stored pair is kept";
    }
  }
}

TEST_F(SongPrefCommands, BadArgumentsAreRefusedByTheFamily) {
  // A pitch of the wrong type fails while the arguments are read, before any range check. The
  // start of the message is compared, leaving the details after it free.
  EXPECT_TRUE(error("save_song_pref", R"({"singerName":"Ann","artist":"A","title":"T",)"
                                      R"("pitch":"low","tempo":1})")
                  .starts_with("invalid args `pitch` for command `save_song_pref`"));
}

}  // namespace
}  // namespace orv::reqtest
