/*
 * Runs the full-text match once and picks the requested page in memory. Sort keys of the matches
 * are gathered in one buffer, their number becomes the total, and just enough of them are sorted
 * to reach the end of the page. A row whose keys cannot be compared here the way SQLite would ends
 * the attempt with no result.
 */
#include "catalog/search_page.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "catalog/raw_rows.hpp"

namespace orv::catalog {
namespace {

// No ORDER BY, as the rows are sorted after reading.
constexpr const char* kSearchKeysSql =
    "SELECT s.id, s.artist, s.title FROM songs_fts f JOIN songs s ON s.id = f.rowid "
    "WHERE songs_fts MATCH ?1 AND (s.version_group_id = 0 OR s.is_default_version = 1)";

// Bytes of 0x80 and above pass unchanged, so accented letters do not fold.
unsigned char fold(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// A matched song's sort keys, as offsets into one shared buffer.
struct Entry {
  // Offsets rather than views, because the buffer may move as it grows.
  std::int64_t id;
  std::uint32_t artist, artist_len, title, title_len;
};

// SQLite's NOCASE collation: ASCII letters folded, then byte order, then the shorter first.
int compare_nocase(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = fold(static_cast<unsigned char>(a[i]));
    const unsigned char y = fold(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

}  // namespace

std::optional<SearchPick> pick_search_page(Connection& db, const std::string& match,
                                           std::int64_t offset, std::int64_t limit) {
  std::string keys;
  std::vector<Entry> entries;
  keys.reserve(std::size_t{1} << 16);
  entries.reserve(1024);
  {
    RawRows rows(db, kSearchKeysSql);
    rows.bind_text(1, match);
    auto add = [&keys](std::string_view text, std::uint32_t& at, std::uint32_t& len) {
      // NOCASE stops comparing at a NUL byte; such keys are left to SQLite.
      if (std::memchr(text.data(), '\0', text.size()) != nullptr) return false;
      // Keeps offsets and lengths within 32 bits; beyond that the whole pick is given up.
      if (keys.size() + text.size() > UINT32_MAX) return false;
      at = static_cast<std::uint32_t>(keys.size());
      len = static_cast<std::uint32_t>(text.size());
      keys.append(text);
      return true;
    };
    while (rows.next()) {
      Entry e{};
      std::string_view artist, title;
      if (!rows.integer(0, e.id) || !rows.text(1, artist) || !rows.text(2, title) ||
          !add(artist, e.artist, e.artist_len) || !add(title, e.title, e.title_len)) {
        return std::nullopt;
      }
      entries.push_back(e);
    }
  }
  SearchPick pick;
  pick.total = static_cast<std::int64_t>(entries.size());
  if (offset >= pick.total || limit == 0) return pick;
  // Clamping before adding avoids overflow with a huge limit: for 25 matches, offset 20 and limit
  // 10, end is 20 + 5 = 25.
  const std::int64_t end = offset + std::min(limit, pick.total - offset);
  const auto view = [&keys](std::uint32_t at, std::uint32_t len) {
    return std::string_view(keys).substr(at, len);
  };
  const auto before = [&](const Entry& x, const Entry& y) {
    if (int c = compare_nocase(view(x.artist, x.artist_len), view(y.artist, y.artist_len)); c != 0)
      return c < 0;
    if (int c = compare_nocase(view(x.title, x.title_len), view(y.title, y.title_len)); c != 0)
      return c < 0;
    // Ids are unique, so no two entries tie and pages do not overlap.
    return x.id < y.id;
  };
  // With offset 50 and limit 25, the first 75 entries are sorted and places 50 to 74 returned; the
  // rest stay unordered.
  std::partial_sort(entries.begin(), entries.begin() + end, entries.end(), before);
  pick.ids.reserve(static_cast<std::size_t>(end - offset));
  for (std::int64_t i = offset; i < end; ++i) pick.ids.push_back(entries[i].id);
  return pick;
}

}  // namespace orv::catalog
