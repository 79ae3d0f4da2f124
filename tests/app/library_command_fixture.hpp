#pragma once
// A bench for the library maintenance commands: the command fixture's real shared states with
// every library command registered, a karaoke library folder beside the catalog file, and small
// helpers to put songs on disk and rows in the catalog.
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/command_fixture.hpp"
#include "catalog/connection.hpp"
#include "zip/zip_writer.hpp"

namespace orv::testing {

// One catalog row as a test writes it; the file name is the path's last part.
struct SongRow {
  std::string artist = "Artist";
  std::string title = "Title";
  std::string code;
  std::string disc;
  std::string track;
  std::string filepath;
  std::optional<std::string> cdg_path;
  std::string format = "mp3g";
};

class LibraryCommands : public CommandFixture {
 protected:
  LibraryCommands();
  ~LibraryCommands() override;

  const std::filesystem::path& library() const { return library_; }
  // A file under the library folder (folders made on the way).
  std::filesystem::path put(const std::string& rel, const std::string& bytes = "x");
  // A zip song that passes the probe: an MP3 and a CD+G member.
  std::filesystem::path put_good_zip(const std::string& rel);
  // Writes the row (and regroups its versions, as a scan would); answers its id.
  std::int64_t add_song(const SongRow& row);
  // Records `folder` as the library folder in the watcher state (no watcher runs).
  void record_library(const std::optional<std::filesystem::path>& folder);

  catalog::Connection connection();
  std::int64_t q_int(const std::string& sql);
  std::string q_text(const std::string& sql);
  std::vector<std::string> q_texts(const std::string& sql);

  // ok() and error() with a JSON value for the arguments.
  nlohmann::ordered_json ok_with(std::string_view name, const nlohmann::ordered_json& args);
  std::string error_with(std::string_view name, const nlohmann::ordered_json& args);

 private:
  std::filesystem::path library_;
};

// The whole content of a file ("" when it cannot be read).
std::string file_text(const std::filesystem::path& path);

}  // namespace orv::testing
