// The stem service's file commands through the dispatcher: arguments by their keys, answers as
// JSON, and the main-output preview of a held zip.
#include <fmt/format.h>

#include <fstream>

#include "app/commands/stems_files.hpp"
#include "app/request_fixture.hpp"
#include "stems/local_files.hpp"
#include "stems/track_meta.hpp"

namespace orv::reqtest {
namespace {

namespace fs = std::filesystem;

// Follows a track through the file commands: its record is named, a zip with that name is held in
// the pending folder, previewed in the player and then discarded. The record and the held file are
// separate, and a preview needs both. The fixture writes files straight into the folder, so the
// tests control which state each job is in.
class StemFileCommands : public RequestFixture {
 protected:
  StemFileCommands() { app::register_stems_file_commands(registry()); }
  fs::path pending() const { return stems::nb_pending_folder(db_path()); }
  void hold(const std::string& name) {
    fs::create_directories(pending());
    // The content is no real archive. These tests depend on the file's name and presence, not on
    // what is in it.
    std::ofstream(pending() / name) << "zip";
  }
};

TEST_F(StemFileCommands, TrackRecordsAreNamedAndListed) {
  // Outer spaces, the slash and the question mark are removed from the names, and sequence number
  // 1 is padded to 0001.
  EXPECT_EQ(ok("nb_set_track_meta", R"({"jobId":"j1","artist":" AC/DC ","title":"T?"})").dump(),
            R"({"name":"NB-0001 - ACDC - T","seq":1})");
  // Nothing usable is left of ".." after cleaning, so it is refused like an empty artist. The
  // listing below shows that j2 left no record.
  EXPECT_EQ(error("nb_set_track_meta", R"({"jobId":"j2","artist":"..","title":"T"})"),
            "Artist and title are both required");
  EXPECT_EQ(ok("nb_track_meta").dump(), R"({"j1":{"artist":"ACDC","seq":1,"title":"T"}})");
  EXPECT_NE(error("nb_set_track_meta", R"({"jobId":"j1","artist":"A"})").find("title"),
            std::string::npos);
}

TEST_F(StemFileCommands, PreviewPlaysTheHeldZipWithoutTouchingTheLine) {
  ok("nb_set_track_meta", R"({"jobId":"j1","artist":"A","title":"T"})");
  // The record exists but no zip is held yet, so the preview is refused before anything reaches
  // the player.
  EXPECT_EQ(error("nb_preview_main", R"({"jobId":"j1"})"), "This track isn't waiting for review");
  EXPECT_TRUE(player_commands().empty());

  // The name has to be the one made from the record, plus .zip, for the job to count as pending.
  hold("NB-0001 - A - T.zip");
  EXPECT_EQ(ok("nb_local_state").dump(), R"({"j1":"pending"})");
  EXPECT_EQ(ok("nb_pending_path", R"({"jobId":"j1"})"),
            (pending() / "NB-0001 - A - T.zip").string());
  EXPECT_TRUE(ok("nb_preview_main", R"({"jobId":"j1"})").is_null());
  const auto sent = player_commands();
  ASSERT_EQ(sent.size(), 1u);
  const auto* play = std::get_if<app::player::Play>(&sent[0]);
  ASSERT_NE(play, nullptr);
  // The whole request is compared, so a change to any of the preview's settings fails here and not
  // just a wrong path.
  EXPECT_EQ(play->request, (playback::PlayRequest{(pending() / "NB-0001 - A - T.zip").string(),
                                                  std::nullopt, 0.0, 0.0f, 1.0f, true}));

  EXPECT_TRUE(ok("nb_pending_discard", R"({"jobId":"j1"})").is_null());
  // After the discard the job has no local state, so it drops out of the answer altogether.
  EXPECT_EQ(ok("nb_local_state").dump(), "{}");
}

}  // namespace
}  // namespace orv::reqtest
