// Zipped songs: which member is the music, which are the guide-vocal stems, which is the CD+G.
#include <fmt/format.h>

#include <array>
#include <optional>
#include <span>

#include "core/text.hpp"
#include "playback/media.hpp"
#include "playback/media_io.hpp"
#include "zip/zip_archive.hpp"

namespace orv::playback {
namespace {

// Filled in archive order, so a vector of these is sorted by `index`, and the first match in a
// loop over it is the earliest member.
struct Mp3Member {
  std::string name;        // as stored
  std::string lower;       // lower-cased full name
  std::string lower_stem;  // file stem of the lower-cased name
  std::size_t index = 0;   // archive index
};

// Zip names come from Windows tools too, so both separators end a folder.
std::string_view last_component(std::string_view name) {
  auto slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// The stem of a path's last component: none for an empty component, the whole component when it
// has no dot or only a leading one, else the text before the last dot.
std::optional<std::string> file_stem(std::string_view name) {
  std::string_view last = last_component(name);
  if (last.empty()) return std::nullopt;
  // Without this test the cut at the last dot would turn ".." into ".".
  if (last == "..") return std::string(last);
  auto dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(last);
  return std::string(last.substr(0, dot));
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Lower-cased, cut at the last dot, spaces removed.
std::string stem_test_form(std::string_view name) {
  // "Disc/My Song (Vocals).mp3" becomes "disc/mysong(vocals)". The folder stays in front, which
  // does no harm because callers look only at the end of the result.
  std::string lower = lower_unicode(name);
  auto dot = lower.rfind('.');
  if (dot != std::string::npos) lower.resize(dot);
  std::string out;
  out.reserve(lower.size());
  for (char c : lower) {
    if (c != ' ') out.push_back(c);
  }
  return out;
}

bool ends_with_any(std::string_view s, std::span<const std::string_view> suffixes) {
  for (std::string_view suf : suffixes) {
    if (ends_with(s, suf)) return true;
  }
  return false;
}

// Suffixes tried directly after the CD+G stem. The hyphen forms are not listed, so a "-vocals2"
// member is found only by the looser `is_second_stem_name` search.
constexpr std::array<std::string_view, 6> kSecondStemSuffixes = {
    "(vocals2)", "_vocals2", "(vocal2)", "_vocal2", "(harmony)", "_harmony"};

}  // namespace

// No name passes both this test and `is_second_stem_name`: "song_vocals2" ends in the digit, not
// in "_vocals". The singular "_vocal" passes neither.
bool is_vocals_stem_name(std::string_view name) {
  static constexpr std::array<std::string_view, 3> kSuffixes = {"_vocals", "-vocals", "(vocals)"};
  return ends_with_any(stem_test_form(name), kSuffixes);
}

bool is_second_stem_name(std::string_view name) {
  static constexpr std::array<std::string_view, 9> kSuffixes = {
      "_vocals2", "-vocals2", "(vocals2)", "_vocal2",  "-vocal2",
      "(vocal2)", "_harmony", "-harmony",  "(harmony)"};
  return ends_with_any(stem_test_form(name), kSuffixes);
}

std::expected<SongMedia, AudioError> open_zip_song(const std::filesystem::path& path) {
  auto source = zip::open_zip_file(path);
  if (!source) return std::unexpected(open_error(path, source.error()));
  auto archive = zip::ZipArchive::read(std::move(*source));
  if (!archive) return std::unexpected(AudioError::zip(display(archive.error())));

  std::vector<Mp3Member> mp3s;
  std::optional<std::size_t> cdg_index;
  for (std::size_t i = 0; i < archive->size(); ++i) {
    // Every member is opened, whether or not it is music, so one bad header anywhere fails the
    // song before any data is read.
    if (auto member = archive->open_member(i); !member) {
      return std::unexpected(AudioError::zip(display(member.error())));
    }
    const std::string& name = archive->entry(i).name;
    std::string lower = lower_unicode(name);
    if (ends_with(lower, ".mp3")) {
      // The stem must be taken before `lower` is moved into the record on the next line.
      std::string stem = file_stem(lower).value_or(std::string());
      mp3s.push_back({name, std::move(lower), std::move(stem), i});
    } else if (ends_with(lower, ".cdg")) {
      cdg_index = i;  // the last one wins
    }
  }

  SongMedia media;
  // These point into `mp3s`, which must not grow or be reordered from here on.
  const Mp3Member* main = nullptr;
  const Mp3Member* vocals = nullptr;
  const Mp3Member* vocals2 = nullptr;

  if (cdg_index) {
    // Read before the MP3 choice, so a graphics member that is damaged or too large is the
    // reported error even when the archive has no MP3.
    auto cdg = read_zip_entry_capped(*archive, *cdg_index, kCdgFileLimit);
    if (!cdg) return std::unexpected(cdg.error());
    media.cdg = share_bytes(std::move(*cdg));
    const std::string cdg_stem =
        lower_unicode(file_stem(archive->entry(*cdg_index).name).value_or(std::string()));
    // For "Song.cdg" the main audio is the first "song.mp3" or "song_music.mp3" in any letter
    // case. Stems are compared without their folders, so the two may sit in different ones. Spaces
    // count here: "Song (Vocals).mp3" does not equal "song(vocals)" and is left to the search by
    // suffix below.
    for (const Mp3Member& m : mp3s) {
      if (!main && (m.lower_stem == cdg_stem || m.lower_stem == cdg_stem + "_music")) main = &m;
      if (!vocals &&
          (m.lower_stem == cdg_stem + "(vocals)" || m.lower_stem == cdg_stem + "_vocals")) {
        vocals = &m;
      }
      if (!vocals2) {
        for (std::string_view suffix : kSecondStemSuffixes) {
          if (m.lower_stem == cdg_stem + std::string(suffix)) {
            vocals2 = &m;
            break;
          }
        }
      }
    }
  }

  // With no CD+G, or no stem named after it, the first MP3 with a fitting suffix is taken,
  // whatever song name stands before it. This can pick the main member itself.
  if (!vocals) {
    for (const Mp3Member& m : mp3s) {
      if (is_vocals_stem_name(m.name)) {
        vocals = &m;
        break;
      }
    }
  }
  if (!vocals2) {
    for (const Mp3Member& m : mp3s) {
      if (is_second_stem_name(m.name)) {
        vocals2 = &m;
        break;
      }
    }
  }
  if (!main) {
    if (mp3s.empty()) {
      return std::unexpected(
          AudioError::playback(fmt::format("No music MP3 found in ZIP: {}", path.string())));
    }
    // The first MP3 that looks like neither kind of stem is the music.
    for (const Mp3Member& m : mp3s) {
      if (!is_vocals_stem_name(m.name) && !is_second_stem_name(m.name)) {
        main = &m;
        break;
      }
    }
    // When all the MP3s are named like stems, the first one still has to be the music, since a
    // song cannot do without its main audio.
    if (!main) main = &mp3s.front();
  }
  // Archives that hold two copies of the same name (differing only in case) carry the stems as
  // the later copies.
  if (!vocals) {
    // With "Song.mp3", "song.mp3" and "SONG.mp3" stored in that order, the first is the main
    // audio, the second becomes `vocals` and the third `vocals2`. The full lower-cased names are
    // compared, so copies in another folder do not count.
    for (const Mp3Member& m : mp3s) {
      if (m.index <= main->index || m.lower != main->lower) continue;
      if (!vocals) {
        vocals = &m;
        // A second stem already found by its name is kept, and only the one copy is used.
        if (vocals2) break;
      } else if (!vocals2) {
        vocals2 = &m;
        break;
      }
    }
  }

  auto audio = read_zip_entry_capped(*archive, main->index, kAudioFileLimit);
  if (!audio) return std::unexpected(audio.error());
  media.audio = share_bytes(std::move(*audio));
  // The main member can also have been picked as a stem: in a zip whose only MP3 is "a_vocals.mp3"
  // both pointers meet on it. It then plays as main audio and the song has no vocals.
  if (vocals && vocals != main) {
    auto bytes = read_zip_entry_capped(*archive, vocals->index, kAudioFileLimit);
    if (!bytes) return std::unexpected(bytes.error());
    media.vocals = share_bytes(std::move(*bytes));
  }
  if (vocals2 && vocals2 != main && vocals2 != vocals) {
    auto bytes = read_zip_entry_capped(*archive, vocals2->index, kAudioFileLimit);
    if (!bytes) return std::unexpected(bytes.error());
    media.vocals2 = share_bytes(std::move(*bytes));
  }
  // Taken from the stored name, not the lower-cased one, so "Songs/My Song.MP3" gives "My Song".
  media.name = file_stem(main->name).value_or("Unknown");
  // The flags follow the buffers rather than the pointers, because a pointer equal to `main` loads
  // nothing.
  media.has_vocals = media.vocals != nullptr;
  media.has_vocals2 = media.vocals2 != nullptr;
  return media;
}

}  // namespace orv::playback
