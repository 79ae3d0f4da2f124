#include "catalog/regroup_pass.hpp"

#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "catalog/raw_rows.hpp"
#include "catalog/row_digest.hpp"
#include "catalog/sql.hpp"
#include "catalog/version_rules.hpp"
#include "catalog/whole_table_reads.hpp"
#include "core/text.hpp"

namespace orv::catalog {
namespace {

using namespace table_reads;

// Up to this many changed songs the full-text triggers stay in place.
constexpr std::size_t kQuietMinimum = 1000;
// Ids spread over more than this many times the number of songs are searched, not tabled.
constexpr std::uint64_t kDenseSpan = 4;

// The song columns a version row copies, as stored; `text` says whether all five are text.
// Text and blobs keep their bytes; a number keeps its eight bytes, so that the digest of what
// was read can be taken again from these (the pass compares only texts).
struct Copies {
  Span code, disk, track, filename, filepath;
  std::uint16_t types = 0;  // the storage type of column k in bits 3k .. 3k + 2
  bool text = false;
};

// Head and tail of an intrusive list.
struct List {
  std::uint32_t first = kNone;
  std::uint32_t last = kNone;
};

// Songs and their copied columns share an index: copies_[i] belongs to songs_[i]. Stored version
// rows whose copies equal their song's point at the song's; the others bring their own.
struct Song {
  std::int64_t id = 0;
  std::int64_t group = 0;
  std::int64_t is_default = 0;
  std::int64_t is_manual_default = 0;
  std::int64_t stored_group = 0;
  std::int64_t stored_default = 0;
  Span key;
  bool checked = false;  // its copies were found to be UTF-8 text
  std::uint32_t prev_in_group = kNone, next_in_group = kNone;
  std::uint32_t next_of_key = kNone;  // members of one key, ascending id
  List versions;                      // its version rows, ascending row id
  std::uint32_t group_slot = kNone;   // where the group named after it is kept, once it has one
};

struct Version {
  std::int64_t rowid = 0;  // stored id, or the order in which the rebuild would insert it
  std::int64_t group = 0;
  std::int64_t song_id = 0;
  std::int64_t is_default = 0;
  std::int64_t stored_default = 0;
  std::uint32_t copies = kNone;
  std::uint32_t next_in_group = kNone, next_of_song = kNone;
  bool stored = false;
  bool alive = true;
  bool code_checked = false;
};

struct Group {
  List songs;                         // songs whose version_group_id is the group, doubly linked
  List versions;                      // version rows with the group id, ascending row id
  std::uint32_t named_after = kNone;  // the place of the song whose id it has, if kept by it
  bool rewrite = false;
};

// The pass met a row the stepwise rebuild would refuse: it gives way to that rebuild, which
// reports the row as it always has. Raised before anything is written.
struct Unmodelled {};

class Pass {
 public:
  // One song row as kSongsSql gives it, in ascending id; false when it holds what the pass
  // does not model.
  bool add_song(const RawRows& rows) {
    Song s;
    std::string_view key;
    if (!rows.integer(0, s.id) || !rows.text(6, key) || !rows.integer(7, s.group) ||
        !rows.integer(8, s.is_default) || !rows.integer(9, s.is_manual_default)) {
      return false;
    }
    if (songs_.size() + 1 >= kNone) return false;
    s.key = arena_.add(key);
    s.stored_group = s.group;
    s.stored_default = s.is_default;
    songs_.push_back(s);
    copies_.push_back(read_copies(rows, 1));
    return true;
  }
  std::string_view last_path() const { return arena_.view(copies_[copies_.size() - 1].filepath); }

  // The digest of the song rows as they were read, as a digest of the read itself gives it.
  std::string songs_digest() const {
    RowDigest digest;
    for (std::size_t i = 0; i < songs_.size(); ++i) {
      const Song& s = songs_[i];
      digest.add_integer(s.id);
      add_copies(digest, copies_[i]);
      digest.add_text(arena_.view(s.key));
      digest.add_integer(s.stored_group);
      digest.add_integer(s.stored_default);
      digest.add_integer(s.is_manual_default);
    }
    return digest.finish();
  }

  // After the last song; link() then chains what was read.
  bool load_versions(Connection& db) {
    index_songs();
    {
      RawRows rows(db, kVersionsSql);
      while (rows.next()) {
        Version v;
        if (!rows.integer(0, v.rowid) || !rows.integer(1, v.group) || !rows.integer(2, v.song_id) ||
            !rows.integer(8, v.is_default)) {
          return false;
        }
        if (versions_.size() + 1 >= kNone || copies_.size() + 1 >= kNone) return false;
        const std::uint32_t song = song_index(v.song_id);
        if (song != kNone && same_as_stored(rows, 3, copies_[song])) {
          v.copies = song;
        } else {
          v.copies = static_cast<std::uint32_t>(copies_.size());
          copies_.push_back(read_copies(rows, 3));
        }
        v.stored_default = v.is_default;
        v.stored = true;
        versions_.push_back(v);
      }
    }
    next_rowid_ = versions_.size() == 0 ? 1 : versions_.back().rowid + 1;
    return true;
  }

  // The digest of the version rows as they were read, as a digest of the read itself gives it.
  std::string versions_digest() const {
    RowDigest digest;
    for (std::size_t i = 0; i < versions_.size(); ++i) {
      const Version& v = versions_[i];
      if (v.stored) add_version(digest, v.rowid, v.group, v.song_id, v.copies, v.stored_default);
    }
    return digest.finish();
  }

  // After the last song, in place of load_versions: the version rows, each added to `digest`
  // and its numbers kept, on the guess that its other columns copy its song's, which is what a
  // catalog the pass left holds. Nothing more is kept when a row cannot be such a copy.
  void digest_versions(Connection& db, RowDigest& digest) {
    guessed_ = true;
    RawRows rows(db, kVersionsSql);
    while (rows.next()) {
      Guess g{};
      if (!guessed_ || !rows.integer(0, g.rowid) || !rows.integer(1, g.group) ||
          !rows.integer(2, g.song_id) || !rows.integer(8, g.is_default) ||
          guesses_.size() + 1 >= kNone) {
        guessed_ = false;
        digest.add_columns(rows, 0, kVersionColumns);
        continue;
      }
      // The numbers as add_columns would add them, read once.
      digest.add_integer(g.rowid);
      digest.add_integer(g.group);
      digest.add_integer(g.song_id);
      digest.add_columns(rows, 3, 5);
      digest.add_integer(g.is_default);
      guesses_.push_back(g);
    }
  }

  // Whether the rows digest_versions kept are the ones it read, whose digest is `read`: rows
  // made from the guesses must give the same digest. Then they are the pass's version rows, as
  // load_versions would have read them; otherwise load_versions must read them.
  bool confirm_versions(std::string_view read) {
    const Chunked<Guess> guesses = std::exchange(guesses_, {});  // freed once the rows are made
    if (!guessed_) return false;
    guessed_ = false;
    index_songs();
    RowDigest digest;
    // The songs lie all over memory: each one's entry, then its texts, are fetched rows ahead.
    constexpr std::size_t kAhead = 8;
    const std::size_t n = guesses.size();
    for (std::size_t i = 0; i < n; ++i) {
      if (i + 2 * kAhead < n) {
        const std::uint32_t later = song_index(guesses[i + 2 * kAhead].song_id);
        if (later != kNone) __builtin_prefetch(&copies_[later]);
      }
      if (i + kAhead < n) {
        const std::uint32_t later = song_index(guesses[i + kAhead].song_id);
        if (later != kNone) {
          const Copies& c = copies_[later];
          __builtin_prefetch(arena_.view(c.code).data());
          __builtin_prefetch(arena_.view(c.filepath).data());
        }
      }
      const Guess& g = guesses[i];
      const std::uint32_t song = song_index(g.song_id);
      if (song == kNone || !copies_[song].text) {
        versions_.clear();
        return false;
      }
      add_version(digest, g.rowid, g.group, g.song_id, song, g.is_default);
      Version v;
      v.rowid = g.rowid;
      v.group = g.group;
      v.song_id = g.song_id;
      v.is_default = v.stored_default = g.is_default;
      v.copies = song;
      v.stored = true;
      versions_.push_back(v);
    }
    if (digest.finish() != read) {
      versions_.clear();
      return false;
    }
    next_rowid_ = versions_.size() == 0 ? 1 : versions_.back().rowid + 1;
    return true;
  }

  // Chains the loaded rows into their groups, songs and keys; false when a key the pass would
  // visit holds what it does not model.
  bool link() {
    index_songs();
    for (std::uint32_t i = 0; i < songs_.size(); ++i) link_song(i, group(songs_[i].group));
    for (std::uint32_t i = 0; i < versions_.size(); ++i) link_version(i);
    return collect_keys();
  }

  // Whether write() changed any row.
  bool wrote() const { return wrote_; }

  void run(const std::vector<std::string>& prefs) {
    std::vector<std::uint32_t> members;
    version_rules::regroup_keys(
        keys_,
        [&](const std::pair<std::string_view, std::uint32_t>& key) {
          members.clear();
          for (std::uint32_t i = key.second; i != kNone; i = songs_[i].next_of_key) {
            members.push_back(i);
          }
          return settle_key(members);
        },
        [&](std::int64_t group) { apply_default(group, prefs); });
  }

  // Whether every version row the pass leaves reads the columns of its song (copies of a song
  // share that song's place; a row with copies of its own may hold any path).
  bool versions_copy_songs() const {
    for (std::size_t i = 0; i < versions_.size(); ++i) {
      const Version& v = versions_[i];
      if (v.alive && v.copies >= songs_.size()) return false;
    }
    return true;
  }

  // All writes go in one savepoint: when the caller holds no transaction they still commit as
  // one, and a failure part way leaves neither half-regrouped rows nor a missing trigger.
  void write(Connection& db) {
    db.exec("SAVEPOINT regroup_pass");
    try {
      write_songs(db);
      write_versions(db);
      db.exec("RELEASE regroup_pass");
    } catch (...) {
      db.tryExec("ROLLBACK TO regroup_pass");
      db.tryExec("RELEASE regroup_pass");
      throw;
    }
  }

 private:
  // Keys held by two or more songs, in byte order as the pass visits them, each with its
  // members chained in ascending id. A shared key that is not UTF-8 is left to the stepwise
  // rebuild, which reports it.
  bool collect_keys() {
    struct Chain {
      std::uint32_t first = kNone, last = kNone, count = 0;
    };
    std::unordered_map<std::string_view, std::uint32_t> index;
    index.reserve(songs_.size());
    std::vector<Chain> chains;
    std::vector<std::uint32_t> chain_of(songs_.size(), kNone);
    for (std::uint32_t i = 0; i < songs_.size(); ++i) {
      const std::string_view key = arena_.view(songs_[i].key);
      if (key.empty()) continue;
      const auto [at, added] = index.try_emplace(key, static_cast<std::uint32_t>(chains.size()));
      if (added) chains.emplace_back();
      Chain& c = chains[at->second];
      chain_of[i] = at->second;
      if (c.last == kNone) {
        c.first = i;
      } else {
        songs_[c.last].next_of_key = i;
      }
      c.last = i;
      ++c.count;
    }
    for (const Chain& chain : chains) {
      if (!version_rules::forms_group(chain.count)) continue;
      const std::string_view key = arena_.view(songs_[chain.first].key);
      if (!orv::is_valid_utf8(key)) return false;
      keys_.emplace_back(key, chain.first);
    }
    std::sort(keys_.begin(), keys_.end());
    // The pass checks every member of those keys before it writes: checked here in the order
    // the songs lie in memory rather than in the order of their keys, which visits them all
    // over it, the outcome is the same.
    for (std::uint32_t i = 0; i < songs_.size(); ++i) {
      if (chain_of[i] == kNone || !version_rules::forms_group(chains[chain_of[i]].count)) continue;
      if (!is_utf8_text(copies_[i])) return false;
      songs_[i].checked = true;
    }
    return true;
  }

  Copies read_copies(const RawRows& rows, int first) {
    Copies c;
    c.text = true;
    Span* spans[] = {&c.code, &c.disk, &c.track, &c.filename, &c.filepath};
    for (int k = 0; k < 5; ++k) {
      const int column = first + k;
      const int type = rows.type(column);
      c.text = c.text && type == SQLITE_TEXT;
      c.types = static_cast<std::uint16_t>(c.types | type << (3 * k));
      if (type == SQLITE_TEXT) {
        *spans[k] = arena_.add(rows.bytes(column));
      } else if (type == SQLITE_BLOB) {
        *spans[k] = arena_.add(rows.blob(column));
      } else if (type == SQLITE_INTEGER) {
        std::int64_t value = 0;
        rows.integer(column, value);
        *spans[k] = arena_.add(std::string_view(reinterpret_cast<const char*>(&value), 8));
      } else if (type == SQLITE_FLOAT) {
        const double value = rows.real(column);
        *spans[k] = arena_.add(std::string_view(reinterpret_cast<const char*>(&value), 8));
      } else {
        *spans[k] = arena_.add({});
      }
    }
    return c;
  }

  // A version row's columns as the read of kVersionsSql gives them, to a digest.
  void add_version(RowDigest& digest, std::int64_t rowid, std::int64_t group, std::int64_t song_id,
                   std::uint32_t copies, std::int64_t is_default) const {
    digest.add_integer(rowid);
    digest.add_integer(group);
    digest.add_integer(song_id);
    add_copies(digest, copies_[copies]);
    digest.add_integer(is_default);
  }

  void add_copies(RowDigest& digest, const Copies& c) const {
    const Span spans[] = {c.code, c.disk, c.track, c.filename, c.filepath};
    for (int k = 0; k < 5; ++k) {
      const std::string_view bytes = arena_.view(spans[k]);
      const int type = (c.types >> (3 * k)) & 7;
      if (type == SQLITE_TEXT) {
        digest.add_text(bytes);
      } else if (type == SQLITE_BLOB) {
        digest.add_blob(bytes);
      } else if (type == SQLITE_INTEGER) {
        std::int64_t value = 0;
        std::memcpy(&value, bytes.data(), sizeof value);
        digest.add_integer(value);
      } else if (type == SQLITE_FLOAT) {
        double value = 0;
        std::memcpy(&value, bytes.data(), sizeof value);
        digest.add_real(value);
      } else {
        digest.add_null();
      }
    }
  }

  bool same_as_stored(const RawRows& rows, int first, const Copies& c) const {
    const Span spans[] = {c.code, c.disk, c.track, c.filename, c.filepath};
    for (int k = 0; k < 5; ++k) {
      if (rows.type(first + k) != SQLITE_TEXT || rows.bytes(first + k) != arena_.view(spans[k])) {
        return false;
      }
    }
    return c.text;
  }

  bool is_utf8_text(const Copies& c) const {
    return c.text && orv::is_valid_utf8(arena_.view(c.code)) &&
           orv::is_valid_utf8(arena_.view(c.disk)) && orv::is_valid_utf8(arena_.view(c.track)) &&
           orv::is_valid_utf8(arena_.view(c.filename)) &&
           orv::is_valid_utf8(arena_.view(c.filepath));
  }

  // The stepwise rebuild reads a key's members as text...
  void check_member(std::uint32_t i) {
    if (songs_[i].checked) return;
    if (!is_utf8_text(copies_[i])) throw Unmodelled{};
    songs_[i].checked = true;
  }

  // ... and the brand code of every candidate for a group's default.
  void check_candidate(Version& v) const {
    if (v.code_checked) return;
    const Copies& c = copies_[v.copies];
    if (!c.text || !orv::is_valid_utf8(arena_.view(c.code))) throw Unmodelled{};
    v.code_checked = true;
  }

  // Song ids come from the table's counter, so they mostly run without gaps from the first: a
  // table of places by id then finds a song, or the group named after it, in one step. Ids
  // spread far apart are searched for instead.
  void index_songs() {
    if (indexed_) return;
    indexed_ = true;
    if (songs_.size() == 0) return;
    first_id_ = songs_[0].id;
    const std::uint64_t span =
        static_cast<std::uint64_t>(songs_.back().id) - static_cast<std::uint64_t>(first_id_);
    if (span >= kDenseSpan * songs_.size() + kDenseSpan) return;
    place_of_.assign(span + 1, kNone);
    for (std::uint32_t i = 0; i < songs_.size(); ++i) place_of_[offset_of(songs_[i].id)] = i;
  }
  std::uint64_t offset_of(std::int64_t id) const {
    return static_cast<std::uint64_t>(id) - static_cast<std::uint64_t>(first_id_);
  }

  std::uint32_t song_index(std::int64_t id) const {
    if (!place_of_.empty()) {
      const std::uint64_t at = offset_of(id);
      return at < place_of_.size() ? place_of_[at] : kNone;
    }
    std::size_t lo = 0, hi = songs_.size();
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (songs_[mid].id < id) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo < songs_.size() && songs_[lo].id == id ? static_cast<std::uint32_t>(lo) : kNone;
  }

  // The group with this id: the song it is named after, found in the table of places, keeps
  // where it is.
  Group& group(std::int64_t id) {
    if (!place_of_.empty()) {
      if (const std::uint32_t i = song_index(id); i != kNone) {
        std::uint32_t& slot = songs_[i].group_slot;
        if (slot == kNone) {
          slot = static_cast<std::uint32_t>(named_groups_.size());
          Group g;
          g.named_after = i;
          named_groups_.push_back(g);
        }
        return named_groups_[slot];
      }
    }
    return other_groups_[id];
  }

  List& versions_of(std::int64_t song_id) {
    const std::uint32_t i = song_index(song_id);
    return i == kNone ? orphan_versions_[song_id] : songs_[i].versions;
  }

  void link_song(std::uint32_t i, Group& g) {
    Song& s = songs_[i];
    s.prev_in_group = g.songs.last;
    s.next_in_group = kNone;
    if (g.songs.last == kNone) {
      g.songs.first = i;
    } else {
      songs_[g.songs.last].next_in_group = i;
    }
    g.songs.last = i;
  }

  void unlink_song(std::uint32_t i, Group& g) {
    Song& s = songs_[i];
    if (s.prev_in_group == kNone) {
      g.songs.first = s.next_in_group;
    } else {
      songs_[s.prev_in_group].next_in_group = s.next_in_group;
    }
    if (s.next_in_group == kNone) {
      g.songs.last = s.prev_in_group;
    } else {
      songs_[s.next_in_group].prev_in_group = s.prev_in_group;
    }
  }

  void set_group(std::uint32_t i, std::int64_t group) {
    if (songs_[i].group == group) return;
    unlink_song(i, this->group(songs_[i].group));
    songs_[i].group = group;
    link_song(i, this->group(group));
  }

  void add_version(const Version& v) {
    versions_.push_back(v);
    link_version(static_cast<std::uint32_t>(versions_.size() - 1));
  }
  void link_version(std::uint32_t i) {
    const Version& v = versions_[i];
    auto append = [&](List& list, auto next) {
      if (list.last == kNone) {
        list.first = i;
      } else {
        versions_[list.last].*next = i;
      }
      list.last = i;
    };
    append(group(v.group).versions, &Version::next_in_group);
    append(versions_of(v.song_id), &Version::next_of_song);
  }

  // Gives the key's members their group and version rows, without a default yet; returns the
  // group they formed, none for a lone song.
  std::optional<std::int64_t> settle_key(const std::vector<std::uint32_t>& members) {
    if (members.empty()) return std::nullopt;
    for (std::uint32_t m : members) check_member(m);
    if (!version_rules::forms_group(members.size())) {
      set_group(members.front(), version_rules::kNoGroup);
      songs_[members.front()].is_default = 1;
      drop_versions_of(songs_[members.front()]);
      return std::nullopt;
    }
    version_rules::GroupId group_id;
    for (std::uint32_t m : members) group_id.member(songs_[m].id);
    const std::int64_t group = group_id.id();
    for (std::uint32_t m : members) set_group(m, group);
    for (std::uint32_t m : members) drop_versions_of(songs_[m]);
    for (std::uint32_t m : members) {
      if (versions_.size() + 1 >= kNone) throw Unmodelled{};
      Version v;
      v.rowid = next_rowid_++;
      v.group = group;
      v.song_id = songs_[m].id;
      v.copies = m;
      v.code_checked = true;
      add_version(v);
    }
    return group;
  }

  void drop_versions_of(const Song& s) {
    for (std::uint32_t v = s.versions.first; v != kNone; v = versions_[v].next_of_song) {
      versions_[v].alive = false;
    }
  }

  void apply_default(std::int64_t group, const std::vector<std::string>& prefs) {
    const Group& g = this->group(group);
    version_rules::DefaultChoice choice(prefs);
    for (std::uint32_t i = g.songs.first; i != kNone; i = songs_[i].next_in_group) {
      choice.song(songs_[i].id, songs_[i].is_manual_default);
    }
    if (!choice.pinned()) {
      for (std::uint32_t i = g.versions.first; i != kNone; i = versions_[i].next_in_group) {
        Version& v = versions_[i];
        if (!v.alive) continue;
        check_candidate(v);
        choice.version(v.song_id, arena_.view(copies_[v.copies].code));
      }
    }
    if (const auto chosen = choice.chosen()) mark_default(group, *chosen);
  }

  void mark_default(std::int64_t group, std::int64_t song_id) {
    const Group& g = this->group(group);
    for (std::uint32_t i = g.songs.first; i != kNone; i = songs_[i].next_in_group) {
      songs_[i].is_default = 0;
    }
    if (const std::uint32_t i = song_index(song_id); i != kNone) songs_[i].is_default = 1;
    for (std::uint32_t i = g.versions.first; i != kNone; i = versions_[i].next_in_group) {
      if (versions_[i].alive) versions_[i].is_default = 0;
    }
    for (std::uint32_t i = versions_of(song_id).first; i != kNone; i = versions_[i].next_of_song) {
      if (versions_[i].alive) versions_[i].is_default = 1;
    }
  }

  bool same_copies(std::uint32_t a, std::uint32_t b) const {
    if (a == b) return copies_[a].text;
    const Copies& x = copies_[a];
    const Copies& y = copies_[b];
    if (!x.text || !y.text) return false;
    auto eq = [this](Span p, Span q) { return arena_.view(p) == arena_.view(q); };
    return eq(x.code, y.code) && eq(x.disk, y.disk) && eq(x.track, y.track) &&
           eq(x.filename, y.filename) && eq(x.filepath, y.filepath);
  }

  // Every row update runs the full-text update trigger, which takes the row out of the search
  // index and puts it back, yet the group columns are not indexed: the index is the same either
  // way. When many rows change (the first rescan after the brand order is set, for one), that
  // trigger is set aside for the updates and then put back exactly as it was stored.
  void write_songs(Connection& db) {
    std::size_t changes = 0;
    for (std::size_t i = 0; i < songs_.size(); ++i) changes += song_changed(songs_[i]);
    if (changes == 0) return;
    wrote_ = true;
    std::optional<std::string> update_trigger;
    if (changes > kQuietMinimum) {
      SQLite::Statement st(db,
                           "SELECT sql FROM sqlite_master WHERE type = 'trigger' AND "
                           "name = 'songs_au' AND tbl_name = 'songs'");
      if (st.executeStep() && st.getColumn(0).isText())
        update_trigger = st.getColumn(0).getString();
    }
    if (update_trigger) db.exec("DROP TRIGGER songs_au");
    SQLite::Statement up(
        db, "UPDATE songs SET version_group_id = ?, is_default_version = ? WHERE id = ?");
    for (std::size_t i = 0; i < songs_.size(); ++i) {
      const Song& s = songs_[i];
      if (!song_changed(s)) continue;
      sql::bind_all(up, s.group, s.is_default, s.id);
      up.exec();
      up.reset();
    }
    if (update_trigger) db.exec(*update_trigger);
  }

  static bool song_changed(const Song& s) {
    return s.group != s.stored_group || s.is_default != s.stored_default;
  }

  // A group whose rows read back the same (same songs and copies in the same order) keeps its
  // rows and at most has default flags corrected. In any other group the rows the rebuild drops
  // go, the ones it keeps stay where they are, and its new rows are appended in the rebuild's
  // order, so that the group reads back in the same order as after the rebuild.
  void write_versions(Connection& db) {
    std::vector<std::pair<std::int64_t, Group*>> order;
    for (std::size_t i = 0; i < named_groups_.size(); ++i) {
      Group& g = named_groups_[i];
      if (g.versions.first != kNone) order.emplace_back(songs_[g.named_after].id, &g);
    }
    for (auto& [id, g] : other_groups_) {
      if (g.versions.first != kNone) order.emplace_back(id, &g);
    }
    std::sort(order.begin(), order.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });

    Writer w(db, arena_, wrote_);
    auto next_stored = [this](std::uint32_t i) {
      while (i != kNone && !versions_[i].stored) i = versions_[i].next_in_group;
      return i;
    };
    auto next_alive = [this](std::uint32_t i) {
      while (i != kNone && !versions_[i].alive) i = versions_[i].next_in_group;
      return i;
    };
    for (const auto& entry : order) {
      Group& g = *entry.second;
      std::uint32_t a = next_stored(g.versions.first);
      std::uint32_t b = next_alive(g.versions.first);
      bool same = true;
      while (same && a != kNone && b != kNone) {
        same = versions_[a].song_id == versions_[b].song_id &&
               same_copies(versions_[a].copies, versions_[b].copies);
        a = next_stored(versions_[a].next_in_group);
        b = next_alive(versions_[b].next_in_group);
      }
      same = same && a == kNone && b == kNone;
      if (same) {
        a = next_stored(g.versions.first);
        b = next_alive(g.versions.first);
        for (; a != kNone; a = next_stored(versions_[a].next_in_group),
                           b = next_alive(versions_[b].next_in_group)) {
          if (versions_[a].stored_default != versions_[b].is_default) {
            w.set_flag(versions_[a].rowid, versions_[b].is_default);
          }
        }
        continue;
      }
      g.rewrite = true;
      for (std::uint32_t i = g.versions.first; i != kNone; i = versions_[i].next_in_group) {
        const Version& v = versions_[i];
        if (!v.stored) continue;
        if (!v.alive) {
          w.remove(v.rowid);
        } else if (v.stored_default != v.is_default) {
          w.set_flag(v.rowid, v.is_default);
        }
      }
    }
    for (std::size_t i = 0; i < versions_.size(); ++i) {
      const Version& v = versions_[i];
      if (!v.stored && v.alive && group(v.group).rewrite) w.insert(v, copies_[v.copies]);
    }
  }

  // The version-row statements, each prepared on first use and then reused.
  class Writer {
   public:
    Writer(Connection& db, const Arena& arena, bool& wrote)
        : db_(db), arena_(arena), wrote_(wrote) {}

    void set_flag(std::int64_t rowid, std::int64_t is_default) {
      run(flag_, "UPDATE song_versions SET is_default = ? WHERE id = ?", is_default, rowid);
    }
    void remove(std::int64_t rowid) { run(del_, "DELETE FROM song_versions WHERE id = ?", rowid); }
    void insert(const Version& v, const Copies& c) {
      run(ins_,
          "INSERT INTO song_versions (version_group_id, song_id, manufacturer_code, "
          "disk_number, track_number, filename, filepath, is_default) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
          v.group, v.song_id, arena_.view(c.code), arena_.view(c.disk), arena_.view(c.track),
          arena_.view(c.filename), arena_.view(c.filepath), v.is_default);
    }

   private:
    template <typename... Args>
    void run(std::unique_ptr<SQLite::Statement>& st, const char* query, const Args&... args) {
      if (!st) st = std::make_unique<SQLite::Statement>(db_, query);
      sql::bind_all(*st, args...);
      wrote_ = true;
      st->exec();
      st->reset();
    }

    Connection& db_;
    const Arena& arena_;
    bool& wrote_;
    std::unique_ptr<SQLite::Statement> flag_, del_, ins_;
  };

  Arena arena_;
  Chunked<Song> songs_;
  Chunked<Copies> copies_;
  Chunked<Version> versions_;
  // Places by id from the first song's, when the ids are dense enough (see index_songs).
  std::vector<std::uint32_t> place_of_;
  std::int64_t first_id_ = 0;
  bool indexed_ = false;
  Chunked<Group> named_groups_;  // groups named after a song, where the song says
  std::unordered_map<std::int64_t, Group> other_groups_;
  std::unordered_map<std::int64_t, List> orphan_versions_;  // rows whose song is gone
  std::vector<std::pair<std::string_view, std::uint32_t>> keys_;
  std::int64_t next_rowid_ = 1;
  // The numbers of the version rows digest_versions read, while every one may be a copy.
  struct Guess {
    std::int64_t rowid, group, song_id, is_default;
  };
  Chunked<Guess> guesses_;
  bool guessed_ = false;
  bool wrote_ = false;
};

}  // namespace

struct RegroupRows::Impl {
  Pass pass;
};

RegroupRows::RegroupRows() : impl_(std::make_unique<Impl>()) {}
RegroupRows::~RegroupRows() = default;

bool RegroupRows::add_song(const RawRows& rows) {
  return impl_->pass.add_song(rows);
}

std::string_view RegroupRows::last_path() const {
  return impl_->pass.last_path();
}

std::string RegroupRows::songs_digest() const {
  return impl_->pass.songs_digest();
}

bool RegroupRows::load_versions(Connection& db) {
  return impl_->pass.load_versions(db);
}

std::string RegroupRows::versions_digest() const {
  return impl_->pass.versions_digest();
}

void RegroupRows::digest_versions(Connection& db, RowDigest& digest) {
  impl_->pass.digest_versions(db, digest);
}

bool RegroupRows::confirm_versions(std::string_view digest) {
  return impl_->pass.confirm_versions(digest);
}

bool RegroupRows::regroup(Connection& db, const std::vector<std::string>& prefs,
                          bool* paths_follow_songs, bool* wrote) {
  Pass& pass = impl_->pass;
  if (!pass.link()) return false;
  try {
    pass.run(prefs);
  } catch (const Unmodelled&) {
    return false;
  }
  pass.write(db);
  if (paths_follow_songs) *paths_follow_songs = pass.versions_copy_songs();
  if (wrote) *wrote = pass.wrote();
  return true;
}

bool regroup_all_in_memory(Connection& db, const std::vector<std::string>& prefs,
                           bool* paths_follow_songs, RegroupRecord* record) {
  RegroupRows rows;
  {
    RawRows read(db, kSongsSql);
    while (read.next()) {
      if (!rows.add_song(read)) return false;
    }
  }
  if (!rows.load_versions(db)) return false;
  bool wrote = false;
  if (!rows.regroup(db, prefs, paths_follow_songs, &wrote)) return false;
  if (record) {
    *record = wrote ? RegroupRecord{{}, {}, true}
                    : RegroupRecord{rows.songs_digest(), rows.versions_digest(), false};
  }
  return true;
}

}  // namespace orv::catalog
