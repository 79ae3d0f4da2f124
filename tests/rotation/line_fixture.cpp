/*
 * Translates between the text notation and Line values, and derives the ids that tests refer to by
 * name. parse_line cuts off the pending groups at ";", splits the rest at "|" and runs one Parser
 * over each section; render writes the same parts back in that order. Ids are computed from text,
 * so equal names give equal ids in every test. sid also records each name in a map shared by the
 * whole process, which names() reads for singers who are no longer in the line.
 */
#include "rotation/line_fixture.hpp"

#include <cctype>
#include <map>
#include <stdexcept>

namespace orv::rotation::testing {

namespace {

// The kind is part of the hashed text, so a singer, a request and a song sharing one token still
// get different ids.
Uuid named(std::string_view kind, std::string_view text) {
  return Uuid::v5(Uuid::namespace_oid(), std::string(kind) + ":" + std::string(text));
}

bool name_char(char c) {
  // The cast matters: isalnum is undefined for negative values, which a plain char can hold.
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.';
}

// A recursive-descent reader for one section, with pos_ as its only moving state. It keeps a view,
// so the text must outlive it.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::vector<Slot> slots() {
    std::vector<Slot> out;
    for (skip(); !done(); skip()) out.push_back(slot());
    return out;
  }

 private:
  bool done() const { return pos_ >= text_.size(); }
  // Answers '\0' at the end, so callers can compare characters without a bounds check.
  char peek() const { return done() ? '\0' : text_[pos_]; }
  void skip() {
    while (!done() && std::isspace(static_cast<unsigned char>(peek()))) ++pos_;
  }
  void expect(char c) {
    skip();
    if (peek() != c) fail(std::string("expected '") + c + "'");
    ++pos_;
  }
  // The position counts from the start of the section, not of the whole line text.
  [[noreturn]] void fail(const std::string& what) const {
    throw std::invalid_argument(what + " at " + std::to_string(pos_) + " in \"" +
                                std::string(text_) + "\"");
  }
  std::string word() {
    skip();
    std::size_t start = pos_;
    while (!done() && name_char(peek())) ++pos_;
    if (start == pos_) fail("expected a name");
    return std::string(text_.substr(start, pos_ - start));
  }
  // Unlike word(), this skips no spaces, so the digits must follow "#" or "^" directly.
  std::uint64_t number() {
    std::size_t start = pos_;
    while (!done() && std::isdigit(static_cast<unsigned char>(peek()))) ++pos_;
    if (start == pos_) fail("expected a number");
    return std::stoull(std::string(text_.substr(start, pos_ - start)));
  }

  Slot slot() {
    // Expects the cursor on a non-space character; slots() has already skipped ahead.
    if (peek() != '<') return entry();
    ++pos_;
    std::string id = word();
    std::optional<std::string> band;
    if (peek() == '/') {
      ++pos_;
      band = word();
    }
    expect(':');
    Block b{rid(id), song(id), {}, band};
    for (skip(); peek() != '>'; skip()) {
      // At the end peek() never equals '>', so this check ends the loop with a message that names
      // the real problem.
      if (done()) fail("unclosed block");
      b.seats.push_back(entry());
    }
    ++pos_;
    return b;
  }

  LineEntry entry() {
    LineEntry e;
    e.name = word();
    e.singer = sid(e.name);
    // Flags may come in any order, but the last one to set strikes wins: "!#2" gives two strikes,
    // "#2!" gives one. The two numbered flags use continue because number() has already moved past
    // the digits, and the shared increment would swallow one more character.
    for (;;) {
      const char c = peek();
      if (c == '*') {
        e.paused = true;
      } else if (c == '\'') {
        e.had_turn_this_lap = true;
      } else if (c == '!') {
        e.flagged_no_show = true;
        e.strikes = 1;
      } else if (c == '#') {
        ++pos_;
        e.strikes = static_cast<std::uint8_t>(number());
        continue;
      } else if (c == '^') {
        ++pos_;
        e.last_performed_turn = number();
        continue;
      } else {
        break;
      }
      ++pos_;
    }
    // The bracket must touch the name or its flags. After a space it would be read as the start of
    // the next slot and rejected.
    if (peek() == '[') {
      ++pos_;
      for (skip(); peek() != ']'; skip()) {
        if (done()) fail("unclosed pocket");
        const std::string t = word();
        e.pocket.push_back(song(t));
      }
      ++pos_;
    }
    return e;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Keeps empty parts, so "Cy | | Fay" gives three sections with an empty middle one, and empty text
// gives one empty part. The parts are views into the argument.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto at = s.find(sep);
    parts.push_back(trim(s.substr(0, at)));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

std::vector<PendingGroup> parse_groups(std::string_view text) {
  std::vector<PendingGroup> groups;
  std::size_t pos = 0;
  auto skip = [&] {
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
  };
  auto word = [&] {
    skip();
    std::size_t start = pos;
    while (pos < text.size() && name_char(text[pos])) ++pos;
    if (start == pos) throw std::invalid_argument("bad group list: " + std::string(text));
    return std::string(text.substr(start, pos - start));
  };
  for (skip(); pos < text.size(); skip()) {
    // As in the slot parser, "(" must follow the id directly, while spaces around the members are
    // fine.
    const std::string id = word();
    if (pos >= text.size() || text[pos] != '(')
      throw std::invalid_argument("expected '(' in " + std::string(text));
    ++pos;
    PendingGroup g{rid(id), song(id), {}, std::nullopt};
    for (skip(); pos < text.size() && text[pos] != ')'; skip()) g.members.push_back(sid(word()));
    ++pos;
    if (pos < text.size() && text[pos] == '/') {
      ++pos;
      g.band_name = word();
    }
    groups.push_back(std::move(g));
  }
  return groups;
}

void render_entry(std::string& out, const LineEntry& e) {
  out += e.name;
  if (e.paused) out += '*';
  if (e.had_turn_this_lap) out += '\'';
  if (e.flagged_no_show) out += '!';
  // Strikes are written only when the flag does not already imply them: flagged with one strike is
  // "!", flagged with none is "!#0", and two strikes without the flag are "#2". Each form parses
  // back to the same values.
  if (e.strikes != (e.flagged_no_show ? 1 : 0)) out += "#" + std::to_string(e.strikes);
  if (e.last_performed_turn) out += "^" + std::to_string(*e.last_performed_turn);
  if (!e.pocket.empty()) {
    out += '[';
    for (std::size_t i = 0; i < e.pocket.size(); ++i) {
      if (i) out += ' ';
      out += e.pocket[i].label;
    }
    out += ']';
  }
}

std::string render_slots(const std::vector<Slot>& slots) {
  std::string out;
  for (const auto& slot : slots) {
    if (!out.empty()) out += ' ';
    if (const Block* b = slot.block()) {
      out += '<' + b->song.label;
      if (b->band_name) out += '/' + *b->band_name;
      out += ':';
      for (const auto& s : b->seats) {
        out += ' ';
        render_entry(out, s);
      }
      out += '>';
    } else {
      render_entry(out, *slot.lone());
    }
  }
  return out;
}

// A function-local static is built on first use, so sid() works even when called while other
// globals are being initialised.
std::map<Uuid, std::string>& known_names() {
  static std::map<Uuid, std::string> names;
  return names;
}

}  // namespace

Uuid sid(std::string_view name) {
  Uuid id = named("singer", name);
  known_names().try_emplace(id, std::string(name));
  return id;
}
Uuid rid(std::string_view token) {
  return named("request", token);
}
Uuid song_id_of(std::string_view token) {
  // Without a dot, find answers npos and substr keeps the whole token.
  return named("song", token.substr(0, token.find('.')));
}
LineSong song(std::string_view token) {
  return LineSong{rid(token), song_id_of(token), std::string(token)};
}

// Nothing is normalised here, so a test can start from a state that the operations would tidy up
// at once.
Line parse_line(std::string_view text) {
  Line line;
  const auto semi = text.find(';');
  if (semi != std::string_view::npos) line.pending_groups = parse_groups(text.substr(semi + 1));
  const auto sections = split(text.substr(0, semi), '|');
  if (sections.size() > 3) throw std::invalid_argument("too many sections");
  // The order of these pointers gives each section its meaning; sections left out leave their
  // lists empty.
  std::vector<Slot>* lists[] = {&line.slots, &line.pause_queue, &line.idle_singers};
  for (std::size_t i = 0; i < sections.size(); ++i) *lists[i] = Parser(sections[i]).slots();
  return line;
}

std::string render(const Line& line) {
  std::vector<std::string> sections = {render_slots(line.slots), render_slots(line.pause_queue),
                                       render_slots(line.idle_singers)};
  while (sections.size() > 1 && sections.back().empty()) sections.pop_back();
  std::string out;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (i) out += " | ";
    out += sections[i];
  }
  // An empty pause queue between two filled sections joins as "|  |", which is tightened to the "|
  // |" that tests write. The trim below likewise drops the space left by an empty first section.
  for (std::size_t at; (at = out.find("|  |")) != std::string::npos;) out.replace(at, 4, "| |");
  out = std::string(trim(out));
  if (!line.pending_groups.empty()) {
    out += " ;";
    for (const auto& g : line.pending_groups) {
      out += ' ' + g.song.label + '(' + names(line, g.members) + ')';
      if (g.band_name) out += '/' + *g.band_name;
    }
  }
  return out;
}

std::string names(const Line& line, const std::vector<Uuid>& ids) {
  std::string out;
  for (const auto& id : ids) {
    if (!out.empty()) out += ' ';
    // The entry in the line comes first, then any name sid() has seen, then "?". A group member
    // who has left the line thus still renders by name.
    const LineEntry* e = find_singer_entry(line, id);
    auto known = known_names().find(id);
    out += e ? e->name : known != known_names().end() ? known->second : "?";
  }
  return out;
}

std::string turn_text(const Line& line, const std::optional<Turn>& turn) {
  if (!turn) return "-";
  std::string out;
  for (const auto& p : turn->performers) {
    if (!out.empty()) out += '+';
    // Only the line is consulted here, so a performer who is not in it shows as "?" even if the
    // name is known.
    const LineEntry* e = find_singer_entry(line, p);
    out += e ? e->name : "?";
  }
  return out + ":" + turn->song.label;
}

}  // namespace orv::rotation::testing

namespace orv::rotation {
// GoogleTest finds this through the argument's namespace, so it has to be declared beside Line and
// not in the testing namespace.
void PrintTo(const Line& line, std::ostream* os) {
  *os << testing::render(line);
}
}  // namespace orv::rotation
