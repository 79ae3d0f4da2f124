// Validating a backup folder: each refusal with its exact text, and folders that are not what a
// backup writes although their digests match.
#include "backup/validation.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "backup/create_backup.hpp"
#include "backup_fixture.hpp"

namespace orv::backup {
namespace {

using testing::read_text;
using testing::write_text;
namespace fs = std::filesystem;

// Every test starts from a real backup of three songs, a session and one preference, made in the
// constructor. Tests then damage folder_ directly, or change a copy of manifest_ and write it
// back, and read the outcome through refusal() or read_backup_manifest. The tests rely on the
// order of the manifest's files: 0 is the catalog, 1 the session, 2 the preferences.
class ValidateBackup : public testing::BackupTest {
 protected:
  ValidateBackup() {
    add_songs(3);
    // The session must exist before the backup is made, or the backup would have none to copy. Its
    // 7 bytes are the size a later refusal quotes.
    write_text(session_path(), "{\"s\":1}");
    auto made = create_backup(db_path(), dest(), {{"app-theme", "neon"}}, clock_);
    // Fatal gtest assertions cannot be used in a constructor, so a failed setup throws, which
    // fails the test.
    if (!made) throw std::runtime_error(made.error());
    folder_ = *made;
    manifest_ = *json::read<BackupManifest>(read_text(folder_ / "manifest.json"));
  }
  // Replaces only the manifest. Digests and sizes are written as given, so a caller that changes a
  // file must update its entry as well.
  void rewrite(const BackupManifest& m) {
    write_text(folder_ / "manifest.json", write_backup_manifest(m));
  }
  // An unexpected success is recorded and returned as "(accepted)", so the caller's comparison
  // fails with a readable value instead of reading an error that is not there.
  std::string refusal() {
    auto r = read_backup_manifest(folder_);
    EXPECT_FALSE(r);
    return r ? std::string("(accepted)") : r.error();
  }

  fs::path folder_;
  BackupManifest manifest_;
};

TEST_F(ValidateBackup, AGoodBackupDescribesItself) {
  auto r = read_backup_manifest(folder_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->folder, folder_.string());
  EXPECT_EQ(r->format_version, 2u);
  EXPECT_EQ(r->app_version, "1.30.0");
  EXPECT_EQ(r->created_at, testing::kStart);
  EXPECT_EQ(r->files, manifest_.files);
  std::uint64_t total = 0;
  for (const auto& f : manifest_.files) total += f.bytes;
  EXPECT_EQ(r->total_bytes, total);
  EXPECT_EQ(r->song_count, 3);
  EXPECT_TRUE(r->has_session);
  // The first ten characters are the opening brace, the quoted key and the colon, which fixes
  // folder as the first key of the JSON.
  EXPECT_EQ(json::write(*r).substr(0, 10), "{\"folder\":");
}

TEST_F(ValidateBackup, RefusalsCarryTheirTexts) {
  fs::remove(folder_ / "manifest.json");
  EXPECT_EQ(refusal(), "No manifest found in " + folder_.string() +
                           " \u2014 this doesn't look like an Orvella backup (backups made "
                           "before v1.14 have no manifest; make a fresh one from Settings "
                           "\u2192 Session & Data)");
  // A folder named manifest.json counts as no manifest. It has to be removed again before a file
  // can be written under that name.
  fs::create_directory(folder_ / "manifest.json");
  EXPECT_TRUE(refusal().starts_with("No manifest found in "));
  fs::remove(folder_ / "manifest.json");

  // The missing field is noticed when the object closes: the brace is the 49th character, hence
  // column 49.
  write_text(folder_ / "manifest.json",
             "{\"format_version\":2,\"app_version\":\"x\",\"files\":[]}");
  EXPECT_EQ(refusal(), "Corrupt manifest: missing field `created_at` at line 1 column 49");
  write_text(folder_ / "manifest.json", "{\"format_version\":2,\n");
  EXPECT_TRUE(refusal().starts_with("Corrupt manifest: EOF while parsing")) << refusal();
  // The byte 0xFF cannot occur in UTF-8. This text also lacks required fields, so the expected
  // message shows that the encoding is checked before the content.
  write_text(folder_ / "manifest.json", "{\"format_version\":\"\xFF\"}");
  EXPECT_EQ(refusal(), "stream did not contain valid UTF-8");

  BackupManifest m = manifest_;
  // Only the version differs from a good backup. Version 3 is above the supported 2 and is
  // refused, while 0 below is accepted.
  m.format_version = 3;
  rewrite(m);
  EXPECT_EQ(refusal(),
            "This backup was made by a newer Orvella (format v3, this app reads up "
            "to v2) \u2014 update Orvella before restoring it");
  m.format_version = 0;
  rewrite(m);
  EXPECT_TRUE(read_backup_manifest(folder_));

  m = manifest_;
  m.files[0].sha256[0] = static_cast<char>(std::toupper(m.files[0].sha256[0]));
  // If the digest begins with a digit, toupper changes nothing and the manifest would still be
  // right. A digest of 64 'A' characters is used then, so the mismatch is certain.
  if (m.files[0].sha256 == manifest_.files[0].sha256) m.files[0].sha256 = std::string(64, 'A');
  rewrite(m);
  EXPECT_EQ(refusal(),
            "Backup file karaoke_catalog.db failed its checksum \u2014 the backup is "
            "damaged or was modified");
}

// Digests are compared as text, so the same value in capitals does not match. The first two
// entries stay correct, which is why the message names the third file.
TEST_F(ValidateBackup, AnUpperCaseDigestFailsItsChecksum) {
  BackupManifest m = manifest_;
  for (auto& ch : m.files[2].sha256) ch = static_cast<char>(std::toupper(ch));
  rewrite(m);
  EXPECT_EQ(refusal(),
            "Backup file frontend_preferences.json failed its checksum \u2014 the "
            "backup is damaged or was modified");
}

TEST_F(ValidateBackup, AFileChangedByOneByteOrAWrongSizeMemberFails) {
  // The new content is also 7 bytes long, so the size cannot reveal the change and the digest has
  // to.
  write_text(folder_ / "session_state.json", "{\"s\":2}");
  EXPECT_EQ(refusal(),
            "Backup file session_state.json failed its checksum \u2014 the backup is "
            "damaged or was modified");
  // Putting the content back makes the digest right again, leaving the false size as the only
  // fault.
  write_text(folder_ / "session_state.json", "{\"s\":1}");
  BackupManifest m = manifest_;
  m.files[1].bytes = 999999;
  rewrite(m);
  EXPECT_EQ(refusal(),
            "Backup file session_state.json is 7 bytes, but its manifest says 999999 "
            "\u2014 the backup is damaged or was modified");
}

// Folders that are not what a backup writes, though every digest the manifest gives matches
// the file it names: each is refused by what is wrong with it, and an intact folder passes.
TEST_F(ValidateBackup, FoldersThatAreNotAWrittenBackupAreRefusedByWhatTheyHold) {
  // Holds the same bytes as the session, so a link to it matches the manifest's digest and size
  // and can be refused only for being a link.
  const fs::path outside = root() / "outside.json";
  write_text(outside, "{\"s\":1}");
  const std::string session_sha = manifest_.files[1].sha256;
  // Builds a step that writes a file and lists it with its true digest and size, leaving only its
  // name to object to. The step runs after this call has returned, so it captures the name and
  // content by copy.
  auto listing = [&](std::string name, std::string content) {
    return [=, this] {
      write_text(folder_ / name, content);
      BackupManifest m = manifest_;
      m.files.push_back({name, digest_of(content).sha256, content.size()});
      rewrite(m);
    };
  };
  // Swaps the session for whatever make creates at the same path. The manifest stays untouched, so
  // the kind of entry is what must be noticed.
  auto as_session = [&](auto make) {
    return [=, this] {
      fs::remove(folder_ / "session_state.json");
      make(folder_ / "session_state.json");
    };
  };
  const std::string damaged = " \u2014 the backup is damaged or was modified";
  struct Case {
    const char* what;
    std::function<void()> damage;
    std::string refusal;
  };
  // The expected text tells which check fired. The FIFO must be recognised before it is opened,
  // since opening one for reading blocks until a writer appears. The hard link ends with different
  // advice because a copy of the folder is no longer tied to the outside file.
  const std::vector<Case> cases = {
      {"a listed file gone", [&] { fs::remove(folder_ / "session_state.json"); },
       "Backup is missing session_state.json"},
      {"an extra file listed with its right digest", listing("notes.txt", "hello"),
       "Backup manifest lists notes.txt, which is not a file of an Orvella backup" + damaged},
      {"a name reaching out of the folder", listing("../outside.json", "{\"s\":1}"),
       "Backup manifest lists ../outside.json, which is not a file of an Orvella backup" + damaged},
      {"the manifest listing itself", listing("manifest.json", "x"),
       "Backup manifest lists manifest.json, which is not a file of an Orvella backup" + damaged},
      {"a file listed twice",
       [&] {
         BackupManifest m = manifest_;
         m.files.push_back(m.files[1]);
         rewrite(m);
       },
       "Backup manifest lists session_state.json twice" + damaged},
      {"an unlisted file beside the listed ones",
       [&] { write_text(folder_ / "notes.txt", "hello"); },
       "Backup folder holds notes.txt, which its manifest does not list" + damaged},
      {"an unlisted folder", [&] { fs::create_directory(folder_ / "more"); },
       "Backup folder holds more, which its manifest does not list" + damaged},
      {"the session a link to a file outside",
       as_session([&](const fs::path& p) { fs::create_symlink(outside, p); }),
       "Backup file session_state.json is a symbolic link, not a regular file" + damaged},
      {"the session a FIFO", as_session([](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }),
       "Backup file session_state.json is a FIFO, not a regular file" + damaged},
      {"the session a folder", as_session([](const fs::path& p) { fs::create_directory(p); }),
       "Backup file session_state.json is a folder, not a regular file" + damaged},
      {"the session a hard link to a file outside",
       as_session([&](const fs::path& p) { fs::create_hard_link(outside, p); }),
       "Backup file session_state.json is hard-linked to another file, so it can change from "
       "outside the backup \u2014 copy the backup folder and restore the copy"},
  };
  // If these digests differed, the link cases could be refused over their content and prove
  // nothing about links.
  ASSERT_EQ(digest_of(read_text(outside)).sha256, session_sha);
  const fs::path pristine = root() / "pristine";
  fs::copy(folder_, pristine, fs::copy_options::recursive);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case begins from a fresh copy, or the damage would pile up and an earlier fault could
    // answer for a later one. The copy must pass before it is damaged, so the refusal comes from
    // the damage alone.
    fs::remove_all(folder_);
    fs::copy(pristine, folder_, fs::copy_options::recursive);
    ASSERT_TRUE(read_backup_manifest(folder_));
    c.damage();
    EXPECT_EQ(refusal(), c.refusal);
  }
}

TEST_F(ValidateBackup, AnEmptyListPassesOnlyInAFolderThatHoldsNothingElse) {
  BackupManifest m = manifest_;
  m.files.clear();
  rewrite(m);
  // The three files are still there but no longer listed. Only the first 20 characters are
  // compared, so the test does not depend on which file is named first.
  EXPECT_EQ(refusal().substr(0, 20), "Backup folder holds ");
  // Leaves just the manifest, which may be present without being listed. With no catalog the song
  // count is absent rather than 0.
  for (const auto& f : manifest_.files) fs::remove(folder_ / f.name);
  auto r = read_backup_manifest(folder_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->song_count, std::nullopt);
  EXPECT_FALSE(r->has_session);
  EXPECT_EQ(r->total_bytes, 0u);
}

TEST_F(ValidateBackup, ACatalogCopyThatCannotBeCountedGivesNoCount) {
  // Replaces the catalog and its entry together, so digest and size agree and the backup is
  // accepted. A catalog that cannot be counted costs only the count, not the validation.
  auto check = [&](const std::string& bytes_or_db) {
    BackupManifest m = manifest_;
    m.files[0] = {"karaoke_catalog.db", digest_of(bytes_or_db).sha256, bytes_or_db.size()};
    write_text(folder_ / "karaoke_catalog.db", bytes_or_db);
    rewrite(m);
    auto r = read_backup_manifest(folder_);
    EXPECT_TRUE(r);
    // A refusal returns -1, which differs from the empty value the callers expect, so it cannot
    // pass for a missing count.
    return r ? r->song_count : std::optional<std::int64_t>(-1);
  };
  EXPECT_EQ(check("this is not a database"), std::nullopt);

  // A real database without a songs table.
  const fs::path other = root() / "other.db";
  {
    // The inner block ends the life of db before the file's bytes are read below.
    auto db = open_db(other);
    db.exec("CREATE TABLE t (x)");
  }
  EXPECT_EQ(check(read_text(other)), std::nullopt);
}

}  // namespace
}  // namespace orv::backup
