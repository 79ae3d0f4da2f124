/*
 * Puts a set of tracks in play order, one position at a time, and hands the order to
 * plan_transitions. Each track gets an energy and, where its artist text yields a key, an artist
 * group. Every later position first drops candidates that would crowd an artist, unless that is
 * allowed, then scores the rest on energy, tempo, key and artist spacing, and draws at random
 * among those near the best. The seed drives all the draws, and placing a track updates the group
 * counts the next position relies on.
 */
#include "dj/automix/ordering.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include "core/ascii.hpp"
#include "core/text.hpp"
#include "dj/automix/transitions.hpp"

namespace orv::dj {

namespace {

// U8_NEXT moves i past one character and gives a negative c for malformed UTF-8; those bytes stay
// in the word. Runs of spaces yield no empty words.
std::vector<std::string> split_unicode_space(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto len = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < len) {
    const std::int32_t begin = i;
    UChar32 c;
    U8_NEXT(s, i, len, c);
    if (c >= 0 && u_isUWhiteSpace(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.append(
          text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(i - begin)));
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// Compares whole lowercased words, so the "ft" inside "left" does not count.
bool is_separator(std::string_view w) {
  static constexpr std::string_view kSeparators[] = {"&",    "x",     "\u00d7",    "ft", "ft.",
                                                     "feat", "feat.", "featuring", "vs", "vs."};
  return std::find(std::begin(kSeparators), std::end(kSeparators), w) != std::end(kSeparators);
}

// One artist's tracks: how many the set has, how many are still unplaced, and the position of the
// latest one placed.
struct Group {
  int total = 0;
  int remaining = 0;
  std::optional<std::size_t> last;
};

// energy and group_of run parallel to tracks; group_of holds an index into groups, or nothing for
// a track without an artist key.
struct Planner {
  std::span<const AutomixTrack> tracks;
  std::vector<float> energy;
  std::vector<std::optional<std::size_t>> group_of;
  std::vector<Group> groups;
  bool allow_same_artist;

  // How far placing `c` would leave an artist with more tracks than the remaining positions
  // (`r`, the current one included) can keep apart.
  std::int64_t excess(std::size_t c, std::int64_t r) const {
    std::int64_t sum = 0;
    for (std::size_t a = 0; a < groups.size(); ++a) {
      const std::int64_t rem = groups[a].remaining;
      // Skips only groups whose term below would be 0 anyway.
      if (2 * rem + 2 < r) continue;
      const std::int64_t s = group_of[c] == a ? 1 : 0;
      // With 5 positions left and 3 tracks by one artist, placing one of them gives 6 - 1 - 5 = 0,
      // while placing another artist's gives 6 - 0 - 5 = 1: that artist has to come now.
      sum += std::max<std::int64_t>(0, 2 * rem - s - r);
    }
    return sum;
  }

  // Keeps every candidate tied for the lowest value, in their given order, so a non-empty list
  // never becomes empty. value runs twice per candidate and must answer the same both times.
  template <typename Value>
  static std::vector<std::size_t> keep_least(const std::vector<std::size_t>& candidates,
                                             Value&& value) {
    std::int64_t least = std::numeric_limits<std::int64_t>::max();
    for (std::size_t c : candidates) least = std::min(least, value(c));
    std::vector<std::size_t> kept;
    for (std::size_t c : candidates) {
      if (value(c) == least) kept.push_back(c);
    }
    return kept;
  }
};

}  // namespace

// Accepts 1 to 12 and a letter in either case, with a leading zero or, before a single digit, a
// plus sign: "8a", "08A" and "+8A" all give 8 and A.
std::optional<std::pair<int, char>> parse_camelot(std::string_view text) {
  const std::string_view t = trim_unicode(text);
  if (t.size() < 2 || t.size() > 3) return std::nullopt;
  const char letter = ascii_upper(t.back());
  if (letter != 'A' && letter != 'B') return std::nullopt;
  std::string_view digits = t.substr(0, t.size() - 1);
  if (digits.size() == 2 && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 2) return std::nullopt;
  int number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  if (number < 1 || number > 12) return std::nullopt;
  return std::pair<int, char>(number, letter);
}

// Reduces a credit to its first artist: "Alpha (feat. Beta)" and "Alpha, Beta" both give "alpha".
// A separator counts only between other words, so an artist called "X" keeps the name.
std::optional<std::string> artist_key(std::string_view artist) {
  std::string lowered = lower_unicode(artist);
  for (char& c : lowered) {
    if (c == '(' || c == ')' || c == '[' || c == ']') c = ' ';
  }
  const auto words = split_unicode_space(lowered);
  const std::size_t count = words.size();
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& w = words[i];
    if (is_separator(w) && i > 0 && i + 1 < count) break;
    if (!w.empty() && w.back() == ',') {
      if (w.size() > 1) kept.push_back(w.substr(0, w.size() - 1));
      if (i + 1 < count) break;
      continue;
    }
    kept.push_back(w);
  }
  if (kept.empty()) return std::nullopt;
  std::string key = kept[0];
  for (std::size_t i = 1; i < kept.size(); ++i) key += " " + kept[i];
  return key;
}

float track_energy(const AutomixTrack& t) {
  if (t.rms.empty()) return 0.5f;
  return middle_half_mean(t.rms) / 255.0f;
}

// The set's energy curve over x from 0 to 1: up from 0.35 to 0.85, level until 0.7, then down to
// 0.25; x = 0.85 gives 0.55.
float energy_target(float x) {
  if (x <= 0.35f) return 0.35f + (0.85f - 0.35f) * (x / 0.35f);
  if (x <= 0.7f) return 0.85f;
  if (x <= 1.0f) return 0.85f + (0.25f - 0.85f) * ((x - 0.7f) / 0.3f);
  return 0.25f;
}

// Equal tempos earn 0.5, falling to 0 at a 6 % difference: 120 into 125 is 4 % off and earns about
// 0.17. Half and double tempo earn nothing. The negated comparisons also turn NaN away.
float tempo_match(const AutomixTrack& prev, const AutomixTrack& next) {
  if (!prev.bpm || !next.bpm || !(*prev.bpm > 0.0f) || !(*next.bpm > 0.0f)) return 0.0f;
  const double d = std::fabs(static_cast<double>(*prev.bpm) / static_cast<double>(*next.bpm) - 1.0);
  const double limit = static_cast<double>(0.06f);
  if (!(d < limit)) return 0.0f;
  return 0.5f * static_cast<float>(1.0 - d / limit);
}

float key_match(const AutomixTrack& prev, const AutomixTrack& next) {
  const auto a = prev.key_camelot ? parse_camelot(*prev.key_camelot) : std::nullopt;
  const auto b = next.key_camelot ? parse_camelot(*next.key_camelot) : std::nullopt;
  // An unknown key scores between a fitting key and a clash.
  if (!a || !b) return 0.12f;
  if (a->first == b->first) return a->second == b->second ? 0.3f : 0.24f;
  if (a->second == b->second) {
    // Wraps round the wheel, so 12 and 1 are neighbours: their difference comes out as 11 or 1.
    const int diff = ((a->first - b->first) % 12 + 12) % 12;
    if (diff == 1 || diff == 11) return 0.24f;
  }
  return 0.0f;
}

AutomixOrder order_break_tracks(std::span<const AutomixTrack> tracks,
                                std::optional<std::size_t> start, std::uint64_t seed,
                                bool allow_same_artist) {
  const std::size_t n = tracks.size();
  if (n == 0) return {};

  Planner pl{tracks, {}, {}, {}, allow_same_artist};
  std::map<std::string, std::size_t> group_index;
  for (const auto& t : tracks) {
    pl.energy.push_back(track_energy(t));
    auto key = artist_key(t.artist);
    if (!key) {
      pl.group_of.push_back(std::nullopt);
      continue;
    }
    auto [it, added] = group_index.try_emplace(*key, pl.groups.size());
    if (added) pl.groups.push_back({});
    pl.groups[it->second].total += 1;
    pl.groups[it->second].remaining += 1;
    pl.group_of.push_back(it->second);
  }
  const float w = allow_same_artist ? 0.3f : 0.6f;
  SplitMix64 rng(seed);
  std::vector<bool> placed(n, false);
  std::vector<std::size_t> order;

  auto place = [&](std::size_t c) {
    placed[c] = true;
    if (const auto g = pl.group_of[c]) {
      pl.groups[*g].remaining -= 1;
      // Read before the push, so this is the position c is about to take.
      pl.groups[*g].last = order.size();
    }
    order.push_back(c);
  };

  // The first track: given, or one of the three closest to a moderate energy.
  if (start && *start < n) {
    place(*start);
  } else {
    std::vector<std::size_t> cands(n);
    for (std::size_t i = 0; i < n; ++i) cands[i] = i;
    if (!allow_same_artist) {
      const auto r = static_cast<std::int64_t>(n);
      cands = Planner::keep_least(cands, [&](std::size_t c) { return pl.excess(c, r); });
    }
    // The stable sort leaves equal energies in input order, which keeps the result repeatable for
    // a given seed.
    std::stable_sort(cands.begin(), cands.end(), [&](std::size_t a, std::size_t b) {
      return std::fabs(pl.energy[a] - 0.35f) < std::fabs(pl.energy[b] - 0.35f);
    });
    const std::uint64_t z = rng.next();
    place(cands[z % std::min<std::size_t>(cands.size(), 3)]);
  }

  for (std::size_t p = 1; p < n; ++p) {
    const auto r = static_cast<std::int64_t>(n - p);
    const std::size_t prev = order.back();
    const float x = std::min(1.0f, static_cast<float>(p) / static_cast<float>(n - 1));
    const float target = energy_target(x);

    std::vector<std::size_t> cands;
    for (std::size_t i = 0; i < n; ++i) {
      if (!placed[i]) cands.push_back(i);
    }
    if (!allow_same_artist) {
      cands = Planner::keep_least(cands, [&](std::size_t c) {
        const bool same = pl.group_of[c] && pl.group_of[c] == pl.group_of[prev];
        // Following the same artist directly costs as much as one unit of excess, so it can still
        // win when the alternatives crowd the set more.
        return pl.excess(c, r) + (same ? 1 : 0);
      });
    }

    std::vector<float> scores;
    float best = -std::numeric_limits<float>::infinity();
    for (std::size_t c : cands) {
      float penalty = 0.0f;
      if (const auto g = pl.group_of[c]) {
        const Group& grp = pl.groups[*g];
        if (grp.total >= 2 && grp.last) {
          const auto gap = static_cast<float>(p - *grp.last);
          const float spacing = static_cast<float>(n) / static_cast<float>(grp.total);
          // With 3 of 12 tracks the even spacing is 4; a gap of 1 costs three quarters of w, 0.45
          // at w = 0.6.
          if (gap < spacing) penalty = (spacing - gap) * w / spacing;
        }
      }
      const float score = 0.2f * (1.0f - std::fabs(pl.energy[c] - target)) +
                          tempo_match(tracks[prev], tracks[c]) +
                          key_match(tracks[prev], tracks[c]) - penalty;
      scores.push_back(score);
      if (!std::isnan(score) && score > best) best = score;
    }
    const float threshold = best - 0.1f;
    std::vector<std::pair<std::size_t, float>> pool;
    for (std::size_t i = 0; i < cands.size(); ++i) {
      // The best candidate weighs 0.11 and one exactly 0.1 behind it 0.01, so close scores get
      // similar chances.
      if (scores[i] >= threshold) pool.emplace_back(cands[i], scores[i] - threshold + 0.01f);
    }
    // NaN scores fail the threshold test, so the pool is empty when no score is a number. The draw
    // is still made, keeping one per position.
    if (pool.empty()) {
      rng.next();
      place(cands.front());
      continue;
    }
    float total = 0.0f;
    for (const auto& e : pool) total += e.second;
    const std::uint64_t z = rng.next();
    // The top 24 bits fit a float exactly and give a fraction below 1. With weights 0.11 and 0.05,
    // an rv of 0.12 passes the first and picks the second.
    float rv = static_cast<float>(z >> 40) * (1.0f / 16777216.0f) * total;
    // Stands if rounding leaves rv at or above the last weight.
    std::size_t chosen = pool.back().first;
    for (const auto& [idx, weight] : pool) {
      if (weight > rv) {
        chosen = idx;
        break;
      }
      rv -= weight;
    }
    place(chosen);
  }

  return plan_transitions(tracks, std::move(order));
}

}  // namespace orv::dj
