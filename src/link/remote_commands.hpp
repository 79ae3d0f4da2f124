#pragma once
// Remote-control commands. A remote-control peer sends them to the show server as HostMessage
// variants; the show server relays each, fields unchanged, to every host peer as the
// ServerToHostMessage variant of the same name with "_requested" appended (the search answer
// keeps its name). Both sets therefore share these payload types.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/views.hpp"

namespace orv::link {

struct RemotePlay {
  friend bool operator==(const RemotePlay&, const RemotePlay&) = default;
};
struct RemoteStop {
  friend bool operator==(const RemoteStop&, const RemoteStop&) = default;
};
struct RemoteNext {
  friend bool operator==(const RemoteNext&, const RemoteNext&) = default;
};
struct RemotePlayBreak {
  friend bool operator==(const RemotePlayBreak&, const RemotePlayBreak&) = default;
};
struct RemoteStopBreak {
  friend bool operator==(const RemoteStopBreak&, const RemoteStopBreak&) = default;
};
struct RemoteSkipBreak {
  friend bool operator==(const RemoteSkipBreak&, const RemoteSkipBreak&) = default;
};

struct RemoteMoveSinger {
  std::string request_id;     // the moved slot's HostSlotView::request_id
  std::uint32_t to_slot = 0;  // numbered like HostSlotView::slot
  friend bool operator==(const RemoteMoveSinger&, const RemoteMoveSinger&) = default;
};

struct RemoteRemove {
  std::string request_id;
  friend bool operator==(const RemoteRemove&, const RemoteRemove&) = default;
};

struct RemoteTriggerSoundboard {
  std::string pad_id;
  friend bool operator==(const RemoteTriggerSoundboard&, const RemoteTriggerSoundboard&) = default;
};

struct RemoteSearchSongs {
  std::string query;
  std::int64_t page = 0;  // from 1; the host serves page 1 for anything lower
  std::int64_t page_size = 0;
  std::string request_id;  // chosen by the searching peer, carried back in the answer
  friend bool operator==(const RemoteSearchSongs&, const RemoteSearchSongs&) = default;
};

// The host's answer to a search; the same record in both sets.
struct RemoteSearchResults {
  std::string request_id;
  std::vector<SingerSongView> songs;
  std::int64_t total_count = 0;
  std::int64_t page = 0;
  bool has_more = false;
  friend bool operator==(const RemoteSearchResults&, const RemoteSearchResults&) = default;
};

struct RemoteAddSong {
  std::string singer_name;
  std::optional<std::int64_t> song_id;  // null when the song is named by artist and title alone
  std::string artist;
  std::string title;
  friend bool operator==(const RemoteAddSong&, const RemoteAddSong&) = default;
};

struct RemoteAddSinger {
  std::string singer_name;
  friend bool operator==(const RemoteAddSinger&, const RemoteAddSinger&) = default;
};

struct RemoteDeleteSinger {
  std::string singer_id;
  friend bool operator==(const RemoteDeleteSinger&, const RemoteDeleteSinger&) = default;
};

// The relayed forms, as the host peers receive them.
using RemotePlayRequested = RemotePlay;
using RemoteStopRequested = RemoteStop;
using RemoteNextRequested = RemoteNext;
using RemoteMoveSingerRequested = RemoteMoveSinger;
using RemoteRemoveRequested = RemoteRemove;
using RemoteTriggerSoundboardRequested = RemoteTriggerSoundboard;
using RemoteSearchSongsRequested = RemoteSearchSongs;
using RemoteAddSongRequested = RemoteAddSong;
using RemoteAddSingerRequested = RemoteAddSinger;
using RemoteDeleteSingerRequested = RemoteDeleteSinger;
using RemotePlayBreakRequested = RemotePlayBreak;
using RemoteStopBreakRequested = RemoteStopBreak;
using RemoteSkipBreakRequested = RemoteSkipBreak;

const json::Record& json_record(const RemoteMoveSinger*);
const json::Record& json_record(const RemoteRemove*);
const json::Record& json_record(const RemoteTriggerSoundboard*);
const json::Record& json_record(const RemoteSearchSongs*);
const json::Record& json_record(const RemoteSearchResults*);
const json::Record& json_record(const RemoteAddSong*);
const json::Record& json_record(const RemoteAddSinger*);
const json::Record& json_record(const RemoteDeleteSinger*);

}  // namespace orv::link
