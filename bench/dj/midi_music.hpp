#pragma once
// Music rendered through a General MIDI soundfont for judging the tempo and key analysis on
// sounds it was not made with: standard MIDI files read for their tempo and key signature, cut to
// a length, written from a few note lists, grooves of MMA's library (Debian's mma) and rendered to
// WAV with fluidsynth (fluid-soundfont-gm). Every rendering is kept in a cache folder under the
// build tree and reused.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace orv::dj::midi {

inline const char* kSoundfont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

inline bool have_renderer() {
  return std::system("command -v fluidsynth > /dev/null 2>&1") == 0 &&
         std::filesystem::exists(kSoundfont);
}

inline bool have_mma() {
  return std::system("command -v mma > /dev/null 2>&1") == 0;
}

inline std::filesystem::path cache_dir() {
  const std::filesystem::path dir = ORV_BENCH_CACHE_DIR;
  std::filesystem::create_directories(dir);
  return dir;
}

// What a file says about itself: its tempo events (microseconds per quarter note, by tick) and
// its first key signature.
struct MidiInfo {
  int division = 0;  // ticks per quarter note
  std::vector<std::pair<std::uint64_t, std::uint32_t>> tempos;
  std::optional<int> key_sharps;  // -7..7
  bool key_minor = false;
  std::uint64_t last_tick = 0;
};

namespace detail {

inline std::uint32_t be(const std::vector<std::uint8_t>& b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}

inline std::uint32_t varlen(const std::vector<std::uint8_t>& b, std::size_t& at, std::size_t end) {
  std::uint32_t v = 0;
  while (at < end) {
    const std::uint8_t c = b[at++];
    v = (v << 7) | (c & 0x7f);
    if (!(c & 0x80)) break;
  }
  return v;
}

inline void put_varlen(std::vector<std::uint8_t>& out, std::uint32_t v) {
  std::uint8_t bytes[5];
  int n = 0;
  bytes[n++] = v & 0x7f;
  while (v >>= 7) bytes[n++] = static_cast<std::uint8_t>(0x80 | (v & 0x7f));
  while (n) out.push_back(bytes[--n]);
}

inline void put_be(std::vector<std::uint8_t>& out, std::uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// One event of a track: its absolute tick and its bytes (status included, running status
// expanded).
struct Event {
  std::uint64_t tick;
  std::vector<std::uint8_t> bytes;
};

inline std::optional<std::vector<std::vector<Event>>> read_tracks(
    const std::vector<std::uint8_t>& b, int& division) {
  if (b.size() < 14 || be(b, 0, 4) != 0x4d546864) return std::nullopt;  // "MThd"
  const std::uint32_t header = be(b, 4, 4);
  const int tracks = static_cast<int>(be(b, 10, 2));
  division = static_cast<int>(be(b, 12, 2));
  if (division & 0x8000) return std::nullopt;  // SMPTE time
  std::size_t at = 8 + header;
  std::vector<std::vector<Event>> out;
  for (int t = 0; t < tracks && at + 8 <= b.size(); ++t) {
    if (be(b, at, 4) != 0x4d54726b) return std::nullopt;  // "MTrk"
    const std::size_t end = std::min(b.size(), at + 8 + be(b, at + 4, 4));
    at += 8;
    std::vector<Event> events;
    std::uint64_t tick = 0;
    std::uint8_t status = 0;
    while (at < end) {
      tick += varlen(b, at, end);
      if (at >= end) break;
      Event e{tick, {}};
      std::uint8_t s = b[at];
      if (s & 0x80) {
        ++at;
      } else {
        s = status;  // running status
      }
      e.bytes.push_back(s);
      if (s == 0xff) {
        const std::uint8_t type = b[at++];
        const std::size_t len_at = at;
        const std::uint32_t len = varlen(b, at, end);
        e.bytes.push_back(type);
        e.bytes.insert(
            e.bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(len_at),
            b.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(end, at + len)));
        at += len;
      } else if (s == 0xf0 || s == 0xf7) {
        const std::size_t len_at = at;
        const std::uint32_t len = varlen(b, at, end);
        e.bytes.insert(
            e.bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(len_at),
            b.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(end, at + len)));
        at += len;
      } else if (s & 0x80) {
        status = s;
        const int data = (s & 0xf0) == 0xc0 || (s & 0xf0) == 0xd0 ? 1 : 2;
        for (int i = 0; i < data && at < end; ++i) e.bytes.push_back(b[at++]);
      } else {
        return std::nullopt;  // data without a status
      }
      events.push_back(std::move(e));
    }
    out.push_back(std::move(events));
    at = end;
  }
  return out;
}

inline std::vector<std::uint8_t> file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_tracks(const std::filesystem::path& p, int division,
                         const std::vector<std::vector<Event>>& tracks) {
  std::vector<std::uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
  put_be(out, static_cast<std::uint32_t>(tracks.size()), 2);
  put_be(out, static_cast<std::uint32_t>(division), 2);
  for (const auto& events : tracks) {
    std::vector<std::uint8_t> body;
    std::uint64_t tick = 0;
    for (const Event& e : events) {
      put_varlen(body, static_cast<std::uint32_t>(e.tick - tick));
      tick = e.tick;
      body.insert(body.end(), e.bytes.begin(), e.bytes.end());
    }
    put_varlen(body, 0);
    body.insert(body.end(), {0xff, 0x2f, 0x00});
    out.insert(out.end(), {'M', 'T', 'r', 'k'});
    put_be(out, static_cast<std::uint32_t>(body.size()), 4);
    out.insert(out.end(), body.begin(), body.end());
  }
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
}

}  // namespace detail

inline std::optional<MidiInfo> read_info(const std::filesystem::path& p) {
  MidiInfo info;
  const auto tracks = detail::read_tracks(detail::file_bytes(p), info.division);
  if (!tracks || info.division <= 0) return std::nullopt;
  for (const auto& events : *tracks) {
    for (const auto& e : events) {
      info.last_tick = std::max(info.last_tick, e.tick);
      if (e.bytes.size() >= 2 && e.bytes[0] == 0xff && e.bytes[1] == 0x51 && e.bytes.size() >= 6) {
        info.tempos.emplace_back(e.tick, detail::be(e.bytes, 3, 3));
      }
      if (e.bytes.size() >= 5 && e.bytes[0] == 0xff && e.bytes[1] == 0x59 && !info.key_sharps) {
        info.key_sharps = static_cast<std::int8_t>(e.bytes[3]);
        info.key_minor = e.bytes[4] != 0;
      }
    }
  }
  std::sort(info.tempos.begin(), info.tempos.end());
  return info;
}

// The one tempo a file keeps throughout (120 when it sets none); nothing when it changes.
inline std::optional<double> steady_bpm(const MidiInfo& info) {
  if (info.tempos.empty()) return 120.0;
  for (const auto& t : info.tempos) {
    if (t.second != info.tempos.front().second) return std::nullopt;
  }
  return 60e6 / info.tempos.front().second;
}

// The file cut after `secs` seconds at its steady tempo, every channel's notes released there.
inline bool write_excerpt(const std::filesystem::path& from, const std::filesystem::path& to,
                          double bpm, double secs) {
  int division = 0;
  auto tracks = detail::read_tracks(detail::file_bytes(from), division);
  if (!tracks) return false;
  const auto limit = static_cast<std::uint64_t>(secs * bpm / 60.0 * division);
  for (auto& events : *tracks) {
    std::erase_if(events, [&](const detail::Event& e) {
      return e.tick > limit || (e.bytes.size() >= 2 && e.bytes[0] == 0xff && e.bytes[1] == 0x2f);
    });
  }
  std::vector<detail::Event> off;
  for (std::uint8_t ch = 0; ch < 16; ++ch) {
    off.push_back({limit, {static_cast<std::uint8_t>(0xb0 | ch), 123, 0}});
  }
  tracks->push_back(std::move(off));
  detail::write_tracks(to, division, *tracks);
  return true;
}

// A note list written as a one-track file at a steady tempo (480 ticks a beat).
struct Note {
  double beat;  // start, in beats
  double len;   // in beats
  int channel;  // 9 for drums
  int key;
  int velocity;
};

inline void write_notes(const std::filesystem::path& p, double bpm,
                        const std::vector<std::pair<int, int>>& programs,  // (channel, program)
                        const std::vector<Note>& notes) {
  constexpr int kDivision = 480;
  std::vector<detail::Event> events;
  const auto us = static_cast<std::uint32_t>(std::lround(60e6 / bpm));
  events.push_back({0,
                    {0xff, 0x51, 3, static_cast<std::uint8_t>(us >> 16),
                     static_cast<std::uint8_t>(us >> 8), static_cast<std::uint8_t>(us)}});
  for (auto [ch, program] : programs) {
    events.push_back(
        {0, {static_cast<std::uint8_t>(0xc0 | ch), static_cast<std::uint8_t>(program)}});
  }
  for (const Note& n : notes) {
    const auto on = static_cast<std::uint64_t>(std::llround(n.beat * kDivision));
    const auto off = static_cast<std::uint64_t>(std::llround((n.beat + n.len) * kDivision));
    const auto ch = static_cast<std::uint8_t>(n.channel);
    events.push_back({on,
                      {static_cast<std::uint8_t>(0x90 | ch), static_cast<std::uint8_t>(n.key),
                       static_cast<std::uint8_t>(n.velocity)}});
    events.push_back(
        {off, {static_cast<std::uint8_t>(0x80 | ch), static_cast<std::uint8_t>(n.key), 0}});
  }
  std::stable_sort(events.begin(), events.end(),
                   [](const detail::Event& a, const detail::Event& b) { return a.tick < b.tick; });
  detail::write_tracks(p, kDivision, {events});
}

// The file rendered to a 44.1 kHz stereo WAV beside it in the cache (kept and reused).
inline std::optional<std::filesystem::path> render(const std::filesystem::path& mid,
                                                   const std::string& name) {
  const auto wav = cache_dir() / (name + ".wav");
  if (std::filesystem::exists(wav) && std::filesystem::file_size(wav) > 44) return wav;
  const std::string tmp = wav.string() + ".part";
  const std::string cmd = "fluidsynth -ni -q -g 0.5 -r 44100 -F '" + tmp + "' '" + kSoundfont +
                          "' '" + mid.string() + "' > /dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0 || !std::filesystem::exists(tmp)) return std::nullopt;
  std::filesystem::rename(tmp, wav);
  return wav;
}

// A groove of MMA's library over a chord list (one chord a bar), written and rendered.
inline std::optional<std::filesystem::path> render_groove(const std::string& name,
                                                          const std::string& groove, double bpm,
                                                          const std::vector<std::string>& chords) {
  const auto wav = cache_dir() / (name + ".wav");
  if (std::filesystem::exists(wav) && std::filesystem::file_size(wav) > 44) return wav;
  const auto src = cache_dir() / (name + ".mma");
  const auto mid = cache_dir() / (name + ".mid");
  {
    std::ofstream out(src);
    char tempo[32];
    std::snprintf(tempo, sizeof tempo, "%.2f", bpm);
    out << "Tempo " << tempo << "\nGroove " << groove << "\n";
    int bar = 1;
    for (const auto& c : chords) out << bar++ << " " << c << "\n";
  }
  const std::string cmd = "mma '" + src.string() + "' -f '" + mid.string() + "' > /dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0 || !std::filesystem::exists(mid)) return std::nullopt;
  return render(mid, name);
}

}  // namespace orv::dj::midi
