// Each singer's saved key and tempo for a song.
#include <SQLiteCpp/Database.h>

#include "app/request_fixture.hpp"

namespace orv::reqtest {
namespace {

using nlohmann::ordered_json;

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
    SQLite::Database db(db_path().string());
    return db.execAndGet("SELECT COUNT(*) FROM singer_song_prefs").getInt64();
  }
};

TEST_F(SongPrefCommands, SavedPairIsFoundWhateverTheCaseAndSpaces) {
  EXPECT_TRUE(get().is_null());
  save(-2.0f, 1.0f);
  EXPECT_EQ(get("ann ", "abba", "WATERLOO").dump(), R"({"pitch":-2.0,"tempo":1.0})");
  save(1.0f, 0.9f, "ANN", " Abba", "waterloo");
  EXPECT_EQ(get().dump(), R"({"pitch":1.0,"tempo":0.9})");
  EXPECT_EQ(rows(), 1);
}

TEST_F(SongPrefCommands, NeutralPairsDeleteTheRow) {
  struct Case {
    float pitch;
    float tempo;
    bool kept;
  };
  const Case cases[] = {
      {0.0f, 1.0f, false},        {-0.0f, 1.0f, false},
      {0.0f, 0.99999994f, false}, {0.0f, 1.0000001f, true},  // exactly epsilon away
      {0.0f, 1.001f, true},       {0.5f, 1.0f, true},
  };
  for (const auto& c : cases) {
    save(-3.0f, 1.2f);
    save(c.pitch, c.tempo);
    EXPECT_EQ(!get().is_null(), c.kept) << c.pitch << " " << c.tempo;
  }
}

TEST_F(SongPrefCommands, BadArgumentsAreRefusedByTheFamily) {
  EXPECT_TRUE(error("save_song_pref", R"({"singerName":"Ann","artist":"A","title":"T",)"
                                      R"("pitch":"low","tempo":1})")
                  .starts_with("invalid args `pitch` for command `save_song_pref`"));
}

}  // namespace
}  // namespace orv::reqtest
