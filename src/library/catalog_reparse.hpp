#pragma once
// The start-up pass that parses again the file names of catalog rows whose artist or title
// came out empty (from an older parser), leaving rows edited by hand alone.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace orv::library {

// Thread body: waits `delay`, then repairs the rows in one transaction and reports on stderr
// only. The number of rows updated, or none when the pass failed (then nothing changed).
std::optional<std::int64_t> reparse_catalog_metadata(
    const std::filesystem::path& db_path,
    std::chrono::milliseconds delay = std::chrono::seconds(20));

}  // namespace orv::library
