#pragma once
// A small text notation for lines, so tests read like the line they describe.
//
//   Ada[a b] Ben*' <g: Cy Dot[x]> | Eve[g] | Fay ; g(Eve Gus) h(Ada Ben)/Band
//
// - Sections split by "|": `slots`, then `pause_queue`, then `idle_singers`; after ";" the
//   pending groups, in order.
// - A lone seat is a stage name followed by flags: `*` paused, `'` had its turn this lap,
//   `!` flagged as a no-show (with one strike), `#N` N strikes, `^N` last performed in turn N;
//   then its pocket in brackets.
// - A block is `<id: seats...>` or `<id/Band: seats...>`; its song is the song `id`.
// - A song token is its label; its request id comes from the whole token and its song id from
//   the part before a ".", so `x.1` and `x.2` are two requests of one song. A token naming a
//   pending group is that group's claim.
// - A pending group is `id(members...)` or `id(members...)/Band`.
//
// Singer ids come from the names (`sid("Ada")`), request ids from tokens (`rid("a")`).
// `render` writes a line back in the same notation, leaving out empty trailing sections.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "rotation/line.hpp"
#include "rotation/line_error.hpp"

namespace orv::rotation::testing {

Uuid sid(std::string_view name);
Uuid rid(std::string_view token);
Uuid song_id_of(std::string_view token);
LineSong song(std::string_view token);

Line parse_line(std::string_view text);
std::string render(const Line& line);

// Stage names of the ids, space-separated, looked up in the line (or "?").
std::string names(const Line& line, const std::vector<Uuid>& ids);
// "Ada:a" for a solo turn, "Cy+Dot:g" for a group turn, "-" for none.
std::string turn_text(const Line& line, const std::optional<Turn>& turn);

// Runs an operation that must refuse, checks that the line is exactly as it was, and answers
// the error text.
template <typename Op>
std::string refusal(Line& line, Op&& op) {
  const Line before = line;
  auto result = op(line);
  EXPECT_FALSE(result.has_value()) << "expected a refusal";
  EXPECT_EQ(line, before) << "a refused operation changed the line: " << render(line);
  if (result.has_value()) return "<succeeded>";
  return display_line_error(result.error());
}

}  // namespace orv::rotation::testing

namespace orv::rotation {
// Lines print in the notation when an assertion fails.
void PrintTo(const Line& line, std::ostream* os);
}  // namespace orv::rotation
