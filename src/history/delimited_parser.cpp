#include "history/delimited_parser.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <optional>

#include "core/regular_file.hpp"
#include "core/text.hpp"
#include "history/history_file.hpp"
#include "history/text_decoding.hpp"

namespace orv::history {

namespace {

constexpr std::size_t kRowsBetweenStopLooks = 4096;

struct Delimiter {
  char c;
  const char* name;
};

// In voting order: on a tie the later one wins.
constexpr std::array<Delimiter, 4> kDelimiters{{
    {'\t', "TSV"},
    {',', "CSV"},
    {';', "semicolon-separated"},
    {'|', "pipe-separated"},
}};

enum Role { Singer, Title, Artist, Date, Count, kRoles };

constexpr std::array<std::array<std::string_view, 11>, kRoles> kSynonyms{{
    {"name", "singer", "handle", "performer", "stagename", "singername"},
    {"song", "title", "track", "songname", "songtitle"},
    {"artist", "songartist", "artistname"},
    {"date", "sungat", "played", "lastplay", "lastsung", "datetime", "timestamp", "lastplayed",
     "lastperformed", "dateperformed", "datelastperformed"},
    {"count", "plays", "times", "timessung", "playcount", "sungcount", "timesplayed"},
}};

// Lower-cased, with every space, hyphen and underscore removed.
std::string normalise_header(std::string_view name) {
  std::string lower = lower_unicode(name);
  std::erase_if(lower, [](char c) { return c == ' ' || c == '-' || c == '_'; });
  return lower;
}

const Delimiter& vote_delimiter(std::string_view header) {
  const Delimiter* best = &kDelimiters[0];
  std::size_t best_count = 0;
  for (const auto& d : kDelimiters) {
    const auto n = static_cast<std::size_t>(std::count(header.begin(), header.end(), d.c));
    if (n >= best_count) {
      best = &d;
      best_count = n;
    }
  }
  return *best;
}

// Signed decimal digits with an optional sign, nothing else, in range.
std::optional<std::int64_t> parse_count(std::string_view field) {
  std::string_view digits = field;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // Read with the sign so that the most negative value fits.
  const std::string text = (negative ? "-" : "") + std::string(digits);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Lines split at each line feed, a carriage return before it going with it.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (end < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == text.size()) break;
    start = end + 1;
  }
  return lines;
}

// The quote that closes a quoted run, searched from `from` on; a doubled quote is one quote of
// the text. None when the run does not close before `end`.
std::optional<std::size_t> closing_quote(std::string_view text, std::size_t from, std::size_t end) {
  for (std::size_t j = from; j < end; ++j) {
    if (text[j] != '"') continue;
    if (j + 1 < end && text[j + 1] == '"') {
      ++j;
      continue;
    }
    return j;
  }
  return std::nullopt;
}

// The data rows after the header: split at each line feed that lies outside quotes, a carriage
// return before it going with it. A field whose quote opens it (after white space) and closes
// later keeps its line feeds, as the program's own export writes a title holding one. A quote
// in the middle of a field, or one that never closes, reaches no further than its line.
std::vector<std::string_view> split_records(std::string_view text, char delimiter) {
  std::vector<std::string_view> records;
  auto end_record = [&](std::size_t start, std::size_t end) {
    std::string_view record = text.substr(start, end - start);
    if (end < text.size() && !record.empty() && record.back() == '\r') record.remove_suffix(1);
    records.push_back(record);
  };
  std::size_t start = 0;
  bool field_start = true;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (field_start && c != delimiter && (c == ' ' || c == '\t')) {
      ++i;
      continue;
    }
    if (c == '"') {
      const bool opens_field = field_start;
      field_start = false;
      const std::size_t line_end = std::min(text.find('\n', i), text.size());
      // Opening a field the quote may close on a later line; elsewhere only on its own.
      if (const auto close = closing_quote(text, i + 1, opens_field ? text.size() : line_end)) {
        i = *close + 1;
        continue;
      }
      i = line_end;  // never closed: the rest of its line is quoted, and the line ends the row
      continue;
    }
    field_start = false;
    if (c == delimiter) {
      field_start = true;
    } else if (c == '\n') {
      end_record(start, i);
      start = i + 1;
      field_start = true;
    }
    ++i;
  }
  if (start < text.size()) end_record(start, text.size());
  return records;
}

bool blank(std::string_view line) {
  return trim_unicode(line).empty();
}

HistoryRead song_per_line(const std::vector<std::string_view>& lines, const std::string& singer) {
  HistoryRead read;
  read.label = "song-per-line list";
  for (auto line : lines) {
    const std::string_view trimmed = trim_unicode(line);
    if (trimmed.empty()) continue;
    ImportedPlay play;
    play.singer = singer;
    if (auto dash = trimmed.find(" - "); dash != std::string_view::npos) {
      play.artist = std::string(trim_unicode(trimmed.substr(0, dash)));
      play.title = std::string(trim_unicode(trimmed.substr(dash + 3)));
    } else {
      play.title = std::string(trimmed);
    }
    read.plays.push_back(std::move(play));
  }
  return read;
}

}  // namespace

std::vector<std::string> split_delimited_fields(std::string_view line, char delimiter) {
  std::vector<std::string> fields;
  std::string field;
  bool quoted = false;
  auto end_field = [&] {
    fields.emplace_back(trim_unicode(field));
    field.clear();
  };
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < line.size() && line[i + 1] == '"') {
          field.push_back('"');
          ++i;
        } else {
          quoted = false;  // the next character is read as outside quotes
        }
      } else {
        field.push_back(c);
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == delimiter) {
      end_field();
    } else {
      field.push_back(c);
    }
  }
  end_field();
  return fields;
}

std::expected<HistoryRead, std::string> parse_delimited_text(
    std::string_view text, const std::optional<std::string>& default_singer, const StopFlag* stop) {
  const std::vector<std::string_view> lines = split_lines(text);
  auto header_at = std::find_if(lines.begin(), lines.end(), [](auto l) { return !blank(l); });
  if (header_at == lines.end()) return std::unexpected(std::string(kEmptyFile));

  const Delimiter& delimiter = vote_delimiter(*header_at);
  const std::vector<std::string> header = split_delimited_fields(*header_at, delimiter.c);
  std::array<std::optional<std::size_t>, kRoles> column{};
  for (std::size_t i = 0; i < header.size(); ++i) {
    const std::string name = normalise_header(header[i]);
    for (int role = 0; role < kRoles; ++role) {
      if (column[role]) continue;
      const auto& names = kSynonyms[role];
      if (std::find(names.begin(), names.end(), name) != names.end() && !name.empty())
        column[role] = i;
    }
  }

  if (!column[Title]) {
    if (default_singer) return song_per_line(lines, *default_singer);
    return std::unexpected(std::string(kNoTitleColumn));
  }
  if (!column[Singer] && !default_singer) return std::unexpected(std::string(kNoSingerColumn));

  HistoryRead read;
  read.label = fmt::format("{} export", delimiter.name);
  auto field_at = [](const std::vector<std::string>& fields,
                     const std::optional<std::size_t>& col) -> const std::string* {
    if (!col || *col >= fields.size()) return nullptr;
    return &fields[*col];
  };
  // The rows start after the header row's line feed.
  std::size_t rows_at =
      static_cast<std::size_t>(header_at->data() - text.data()) + header_at->size();
  if (rows_at < text.size() && text[rows_at] == '\r') ++rows_at;
  if (rows_at < text.size()) ++rows_at;
  std::size_t rows = 0;
  for (const std::string_view row : split_records(text.substr(rows_at), delimiter.c)) {
    if (++rows % kRowsBetweenStopLooks == 0 && stop_requested(stop))
      return std::unexpected(std::string(kStoppedText));
    if (blank(row)) continue;
    const std::vector<std::string> fields = split_delimited_fields(row, delimiter.c);
    ImportedPlay play;
    if (column[Singer]) {
      const std::string* singer = field_at(fields, column[Singer]);
      play.singer = singer ? *singer : std::string();
    } else {
      play.singer = default_singer.value_or(std::string());  // present: checked above
    }
    const std::string* title = field_at(fields, column[Title]);
    if (title == nullptr || title->empty()) continue;
    if (play.singer.empty()) continue;
    play.title = *title;
    if (const std::string* count = field_at(fields, column[Count]))
      play.count = parse_count(*count).value_or(1);
    if (const std::string* artist = field_at(fields, column[Artist])) play.artist = *artist;
    if (const std::string* date = field_at(fields, column[Date])) play.played_at = *date;
    read.plays.push_back(std::move(play));
  }
  return read;
}

std::expected<HistoryRead, std::string> parse_delimited_history(
    const std::filesystem::path& path, const std::optional<std::string>& default_singer,
    const StopFlag* stop) {
  auto opened = open_history_file(path);
  if (!opened) {
    if (is_not_regular_file(opened.error())) return std::unexpected(not_regular_file_text(path));
    return std::unexpected(
        fmt::format("cannot open {}: {}", path.string(), opened.error().message()));
  }
  auto text = read_history_text(*opened, path);
  if (!text) return std::unexpected(std::move(text.error()));
  return parse_delimited_text(*text, default_singer, stop);
}

}  // namespace orv::history
