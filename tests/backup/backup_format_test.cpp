// The backup folder's fixed forms: names, the manifest's and preferences file's exact bytes,
// the preference allow-list, plain member names and the digest.
#include "backup/backup_format.hpp"

#include <gtest/gtest.h>

#include "backup_fixture.hpp"

namespace orv::backup {
namespace {

// Without a second argument the name ends at the seconds; a given suffix follows after one more
// hyphen, so 0 and 12 end in "-0-12".
TEST(BackupFormat, FolderNamesTakeTheSecondsAndASuffixAfterTheFirst) {
  EXPECT_EQ(backup_folder_name(1765000000), "orvella-backup-1765000000");
  EXPECT_EQ(backup_folder_name(1765000000, 1), "orvella-backup-1765000000-1");
  EXPECT_EQ(backup_folder_name(0, 12), "orvella-backup-0-12");
}

// Compares the text byte for byte: two spaces of indent per level, sizes as bare numbers, and no
// newline after the last brace. The files keep the order of the vector, here the catalog before
// the preferences, although sorting by name would turn them round.
TEST(BackupFormat, ManifestIsWrittenIndentedInItsMemberOrder) {
  BackupManifest m{2,
                   "1.30.0",
                   1765000000,
                   {{"karaoke_catalog.db", std::string(64, 'a'), 4096},
                    {"frontend_preferences.json", std::string(64, 'b'), 7}}};
  EXPECT_EQ(write_backup_manifest(m),
            "{\n"
            "  \"format_version\": 2,\n"
            "  \"app_version\": \"1.30.0\",\n"
            "  \"created_at\": 1765000000,\n"
            "  \"files\": [\n"
            "    {\n"
            "      \"name\": \"karaoke_catalog.db\",\n"
            "      \"sha256\": \"" +
                std::string(64, 'a') +
                "\",\n"
                "      \"bytes\": 4096\n"
                "    },\n"
                "    {\n"
                "      \"name\": \"frontend_preferences.json\",\n"
                "      \"sha256\": \"" +
                std::string(64, 'b') +
                "\",\n"
                "      \"bytes\": 7\n"
                "    }\n"
                "  ]\n"
                "}");
  // An empty list stays on one line as a pair of brackets, and the key is still written.
  m.files.clear();
  EXPECT_EQ(write_backup_manifest(m),
            "{\n  \"format_version\": 2,\n  \"app_version\": \"1.30.0\",\n  \"created_at\": "
            "1765000000,\n  \"files\": []\n}");
}

// An empty map still writes its "values" key, so the file has the same two members whether or not
// there are preferences.
TEST(BackupFormat, PreferencesFileSortsItsValuesAndWritesAnEmptyMapAsBraces) {
  EXPECT_EQ(write_frontend_preferences({1, {}}),
            "{\n  \"format_version\": 1,\n  \"values\": {}\n}");
  // The keys go in with orvella-ui-scale first and come out with app-theme first, and the quotes
  // inside a value are escaped. The result thus depends on the content alone and not on the order
  // of insertion.
  EXPECT_EQ(
      write_frontend_preferences({1, {{"orvella-ui-scale", "1.2"}, {"app-theme", "neon \"x\""}}}),
      "{\n  \"format_version\": 1,\n  \"values\": {\n    \"app-theme\": \"neon \\\"x\\\"\",\n"
      "    \"orvella-ui-scale\": \"1.2\"\n  }\n}");
}

// The list is spelled out here instead of being taken from the code under test, so adding or
// removing a preference there means changing this test as well.
TEST(BackupFormat, AllowListKeepsExactlyItsThirtyTwoKeys) {
  const char* const kept[] = {"app-theme",
                              "orvella-accepting-requests",
                              "orvella-audio-device",
                              "orvella-auto-advance",
                              "orvella-auto-approve",
                              "orvella-keyboard-shortcuts",
                              "orvella-network-ip",
                              "orvella-selected-gig-id",
                              "orvella-singer-order",
                              "orvella-ui-scale",
                              "orvella-warn-interrupt",
                              "orvella-layout-player-h",
                              "orvella-layout-rot-w",
                              "orvella-layout-search-pct",
                              "orvella-lyrics-scale",
                              "orvella-lyrics-show-ondeck",
                              "orvella-lyrics-show-queue",
                              "orvella-lyrics-stretch",
                              "orvella-lyrics-upcoming-count",
                              "orvella-rotation-display-scale",
                              "orvella-rotation-ticker-messages",
                              "orvella-rotation-ticker-secs",
                              "host-hidden-photo-accounts",
                              "host-new-returning-rotation",
                              "host-new-returning-ratio",
                              "host-new-returning-direction",
                              "host-queue-display-mode",
                              "host-queue-show-photos",
                              "setting_break_track_library_path",
                              "setting_cooldown_hours",
                              "setting_crossfade_secs",
                              "setting_duplicate_mode"};
  Preferences all;
  for (const char* k : kept) {
    EXPECT_TRUE(is_backed_up_preference(k)) << k;
    all[k] = std::string("value of ") + k;
  }
  // A key typed twice above would collapse into one map entry, so the size also proves that the 32
  // names differ.
  ASSERT_EQ(all.size(), 32u);
  // Near misses show that the match is exact: an unlisted name with a familiar prefix, other
  // capitals, a trailing space, the empty string, and a bare prefix that several listed keys
  // share.
  for (const char* k : {"orvella-backup-enabled", "App-Theme", "app-theme ", "", "setting_"})
    EXPECT_FALSE(is_backed_up_preference(k)) << k;

  // Starts from all the listed keys, adds two that must go and changes the value of one that must
  // stay. Only keys decide: the new value holds bytes outside ASCII and has to come through
  // unchanged, so the expected map differs from the full one in that value alone.
  Preferences given = all;
  given["orvella-backup-enabled"] = "true";
  given["APP-THEME"] = "x";
  given["app-theme"] = "\xF0\x9F\x8E\xA4 any text at all";
  Preferences expected = all;
  expected["app-theme"] = given["app-theme"];
  EXPECT_EQ(filter_preferences(given), expected);
}

// Takes the fixture for its temporary folder and gives these tests a suite name of their own.
class BackupDigest : public testing::BackupTest {};

// The expected digest is the well-known SHA-256 test value for the three bytes "abc", so the check
// does not lean on the code's own hashing. A file that cannot be read gives an error naming the
// full path and the system's reason, not a digest of nothing.
TEST_F(BackupDigest, HashesTheWholeFileAsLowerCaseHex) {
  testing::write_text(root() / "abc", "abc");
  auto d = hash_backup_file(root() / "abc");
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(d->bytes, 3u);
  auto missing = hash_backup_file(root() / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "Failed to read " + (root() / "nope").string() + ": No such file or directory");
}

}  // namespace
}  // namespace orv::backup
