#pragma once
// A temporary data folder with a catalog database and a karaoke library folder, the shared
// states the stem-file routines take, and helpers to write rows and files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/connection.hpp"
#include "core/guarded.hpp"
#include "library/library_setting.hpp"
#include "support/fake_service.hpp"

namespace orv::testing {

class StemsFixture : public ::testing::Test {
 protected:
  StemsFixture();
  ~StemsFixture() override;

  // The service's key in the settings.
  void set_key(std::string_view key);

  catalog::Connection connect();
  void exec(std::string_view sql);
  // A row of nb_track_meta; an empty saved name stores NULL.
  void add_meta(std::string_view job, long seq, std::string_view artist, std::string_view title,
                std::string_view saved_name = "");
  // {seq, artist, title, saved_name or "NULL"} of the job, or "none".
  std::string meta_row(std::string_view job);
  // The karaoke library folder is known (as the last scan recorded it).
  void know_library() { watcher.lock()->library_path = library; }

  std::filesystem::path dir;
  std::filesystem::path db_path;
  std::filesystem::path library;   // the karaoke library folder (not created)
  std::filesystem::path stem_dir;  // its "Nimbral" folder
  std::filesystem::path pending;   // "Nimbral Pending" beside the database
  // The stem service, where ORVELLA_NIMBRAL_URL points while the test runs.
  FakeService service;
  Guarded<catalog::DbState> db;
  Guarded<library::LibraryWatcherState> watcher;
};

using Members = std::vector<std::pair<std::string, std::string>>;
// A zip of these members (names and bytes) at `path`, replacing any file there.
void write_zip(const std::filesystem::path& path, const Members& members);
// The members of the zip at `path`, in archive order; empty when it cannot be read.
Members zip_members(const std::filesystem::path& path);
// The names of the files in `folder` (none when it is missing), sorted.
std::vector<std::string> folder_names(const std::filesystem::path& folder);

void write_text(const std::filesystem::path& path, std::string_view bytes);
std::string read_text(const std::filesystem::path& path);

}  // namespace orv::testing
