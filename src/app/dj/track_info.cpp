/*
 * Gathers what a deck shows about a track and what the analysis cache stores for it. The size and
 * time from `file_stamp` are what a cached row is looked up by. On the way to a deck,
 * `effective_grid` chooses between the row's manual and detected grid, and `deck_track_info` joins
 * the result with the names and length. On the way to the cache, `build_analysis_row` turns a
 * fresh analysis into a row. Failures come back as texts, and no state is kept between calls.
 */
#include "app/dj/track_info.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "catalog/init.hpp"
#include "core/regular_file.hpp"
#include "core/text.hpp"
#include "dj/analysis/waveform.hpp"
#include "library/unicode_text.hpp"

namespace orv::app {

namespace {

std::string join_words(std::string_view text) {
  std::string out;
  for (auto word : library::split_white_space(text)) {
    if (!out.empty()) out.push_back(' ');
    out.append(word);
  }
  return out;
}

}  // namespace

std::expected<FileStamp, std::string> file_stamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return std::unexpected(fmt::format("cannot stat {}: {}", echoed(path), std::strerror(errno)));
  }
  // A FIFO, a socket or a device is refused before anything reads it (a cached analysis of such
  // a name included): the decoder would refuse it too (core/regular_file.hpp).
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    return std::unexpected(not_regular_file_text(path));
  // Directories reach this point as well as regular files and get a stamp too.
  FileStamp stamp;
  stamp.size = static_cast<std::int64_t>(st.st_size);
  stamp.mtime = st.st_mtim.tv_sec > 0 ? static_cast<std::int64_t>(st.st_mtim.tv_sec) : 0;
  return stamp;
}

std::pair<std::string, std::string> split_artist_title_from_path(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // "/", "." and ".." name no file and give two empty texts.
  if (name.empty() || name == "." || name == ".." || name == "/") return {};
  const auto dot = name.rfind('.');
  // Only the last extension goes: "a.b.mp3" becomes "a.b". A leading dot starts no extension, so
  // ".hidden" stays whole.
  std::string_view stem = (dot == std::string_view::npos || dot == 0) ? name : name.substr(0, dot);
  std::string text = sanitize_utf8(stem);
  // Done before the separator is looked for, so that "A_-_B" turns into "A - B" and splits.
  for (auto& ch : text) {
    if (ch == '_') ch = ' ';
  }
  // The first separator counts: "A - B - C" gives artist "A" and title "B - C". The blanks are
  // part of it, so a plain hyphen as in "lo-fi" does not split. Without a separator the whole stem
  // is the title and the artist stays empty.
  const auto sep = text.find(" - ");
  if (sep == std::string::npos) return {std::string(), join_words(text)};
  return {join_words(std::string_view(text).substr(0, sep)),
          join_words(std::string_view(text).substr(sep + 3))};
}

EffectiveGrid effective_grid(const catalog::TrackAnalysisRow* row) {
  EffectiveGrid g;
  if (row == nullptr) return g;
  // A manual interval of 0 or less does not count, which also keeps the division below from a
  // zero; the detected values are used then. An interval of 0.5 s gives 60 / 0.5 = 120 bpm, and a
  // missing anchor puts a beat at 0 s.
  if (row->manual_interval_secs && *row->manual_interval_secs > 0.0) {
    const double interval = *row->manual_interval_secs;
    g.bpm = static_cast<float>(60.0 / interval);
    g.bpm_confidence = 1.0f;
    g.beat_anchor_secs = row->manual_anchor_secs.value_or(0.0);
    g.beat_interval_secs = interval;
    g.grid_manual = true;
    return g;
  }
  if (row->bpm) g.bpm = static_cast<float>(*row->bpm);
  if (row->bpm_confidence) g.bpm_confidence = static_cast<float>(*row->bpm_confidence);
  // Passed on as stored, unset values included; whether the grid is good enough is left to its
  // users, as in `has_reliable_beat_grid`.
  g.beat_anchor_secs = row->beat_anchor_secs;
  g.beat_interval_secs = row->beat_interval_secs;
  return g;
}

std::shared_ptr<const dj::DeckTrackInfo> deck_track_info(const std::string& filepath,
                                                         std::string artist, std::string title,
                                                         double duration_secs,
                                                         const catalog::TrackAnalysisRow* row) {
  // Filled while nobody else holds it, then returned as a pointer to const, so those who share the
  // record can only read it.
  auto info = std::make_shared<dj::DeckTrackInfo>();
  info->source_key = filepath;
  info->title = std::move(title);
  info->artist = std::move(artist);
  info->duration_secs = duration_secs;
  const EffectiveGrid g = effective_grid(row);
  info->bpm = g.bpm;
  info->bpm_confidence = g.bpm_confidence;
  info->beat_anchor_secs = g.beat_anchor_secs;
  info->beat_interval_secs = g.beat_interval_secs;
  info->grid_manual = g.grid_manual;
  // The key comes from the analysis even when the grid was set by hand.
  if (row != nullptr) info->key_camelot = row->key_camelot;
  return info;
}

// The catalog reads a stored row as current by the analyser's version: the two must move together.
static_assert(catalog::kAnalysisVersion == static_cast<std::int32_t>(dj::ANALYSIS_VERSION));

catalog::TrackAnalysisRow build_analysis_row(const std::string& filepath, std::int64_t file_size,
                                             std::int64_t mtime,
                                             const dj::TrackAnalysis& analysis) {
  catalog::TrackAnalysisRow row;
  row.filepath = filepath;
  row.file_size = file_size;
  row.mtime = mtime;
  row.analysis_version = static_cast<std::int32_t>(dj::ANALYSIS_VERSION);
  row.duration_secs = analysis.duration_secs;
  // Without a detected tempo the bpm and its confidence stay unset instead of reading 0, and the
  // rest of the row is still filled.
  if (analysis.tempo) {
    row.bpm = analysis.tempo->bpm;
    row.bpm_confidence = analysis.tempo->bpm_confidence;
    row.beat_anchor_secs = analysis.tempo->beat_anchor_secs;
    row.beat_interval_secs = analysis.tempo->beat_interval_secs;
  }
  row.waveform_bins_per_sec = analysis.waveform.bins_per_sec;
  row.waveform_blob = dj::to_blob(analysis.waveform);
  if (analysis.key) {
    row.key_camelot = analysis.key->key_camelot;
    row.key_confidence = analysis.key->key_confidence;
  }
  return row;
}

std::expected<catalog::Connection, std::string> open_catalog_connection(
    const std::filesystem::path& db_path) {
  auto conn = catalog::open_connection(db_path);
  if (!conn) return std::unexpected(conn.error().message);
  if (auto ready = catalog::init_catalog_db(*conn); !ready) {
    return std::unexpected(catalog::display(ready.error()));
  }
  // `*conn` is an lvalue, so without the move the return would ask for a copy of the connection.
  return std::move(*conn);
}

}  // namespace orv::app
