#pragma once
// What every history reader produces and every import answers: the plays read from another
// host's file, with a label naming what was read, and the summary of what was written.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace orv::history {

// One line of another host's history.
struct ImportedPlay {
  std::string singer;
  std::string artist;  // may be empty
  std::string title;
  std::string played_at;   // when it was (last) sung, as the source wrote it; may be empty
  std::int64_t count = 1;  // performances the line stands for

  friend bool operator==(const ImportedPlay&, const ImportedPlay&) = default;
};

// A reader's result: its plays in source order and the label of what it read ("CSV export",
// "OpenKJ history database", ...).
struct HistoryRead {
  std::vector<ImportedPlay> plays;
  std::string label;
};

struct ImportSummary {
  std::uint64_t performances = 0;  // rows written
  std::uint64_t singers = 0;       // distinct singers among the plays written
  std::string detail;              // "Imported {} performances for {} singers ({})"
};

nlohmann::ordered_json to_json(const ImportSummary& summary);

}  // namespace orv::history
