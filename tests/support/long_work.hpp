#pragma once
// Inputs that keep the real program at work for seconds, for the tests and benchmarks that stop
// it in the middle: a library of 20,000 empty song files, a history file of 300,000 rows, a
// catalog history of as many performances, and a 19-minute track of silence.
#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/wav_file.hpp"

namespace orv::testing {

// 20 folders of 1,000 empty .mp3 files with karaoke names.
inline void write_empty_library(const std::filesystem::path& library) {
  for (int d = 0; d < 20; ++d) {
    const std::filesystem::path disc = library / ("Disc " + std::to_string(d));
    std::filesystem::create_directories(disc);
    for (int i = 0; i < 1000; ++i)
      std::ofstream(disc /
                    ("Artist " + std::to_string(d) + " - Song " + std::to_string(i) + ".mp3"));
  }
}

// A history file to import: 300,000 performances, all on one night.
inline void write_history_csv(const std::filesystem::path& file) {
  std::ofstream out(file, std::ios::binary);
  out << "Singer,Artist,Title,Date\n";
  for (int i = 0; i < 300000; ++i)
    out << "Singer " << i % 500 << ",Artist " << i % 700 << ",Song " << i
        << ",2024-03-02 21:15:00\n";
}

// 300,000 performances into the catalog's history (its table made already), 600 of them on
// 2024-03-02 and the rest on a night of 2023.
inline void add_long_history(SQLite::Database& db) {
  db.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300000) "
      "INSERT INTO performance_history (singer_name, artist, title, sung_at, source) "
      "SELECT 'Singer ' || (i % 500), 'Artist ' || (i % 700), 'Song ' || i, "
      "CASE WHEN i % 500 = 0 THEN '2024-03-02 21:15:00' ELSE '2023-01-01 20:00:00' END, "
      "'orvella' FROM n");
}

// Nineteen minutes of 16-bit stereo silence at 44.1 kHz whose header states its length.
inline void write_long_silence(const std::filesystem::path& track) {
  write_silent_wav(track, {}, 19 * 60 * 44100 * 4);
}

}  // namespace orv::testing
