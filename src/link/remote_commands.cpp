/*
 * Builds the field tables that tie the remote-control payloads to their JSON keys. Each function
 * makes its table once, in a function-local static, and returns a reference to that same object on
 * later calls. The pointer parameter is never read: its type alone picks the overload, so a null
 * pointer serves. Commands without members, such as RemotePlay, have no table here and enter the
 * message set as units.
 */
#include "link/remote_commands.hpp"

#include "core/json/codec.hpp"
#include "core/json/record.hpp"

namespace orv::link {

namespace json = orv::json;

// Declared as plain records; each message set names them in its own texts
// ("struct variant HostMessage::RemoteMoveSinger",
// "...ServerToHostMessage::RemoteMoveSingerRequested").

const json::Record& json_record(const RemoteMoveSinger*) {
  using V = RemoteMoveSinger;
  // The relayed RemoteMoveSingerRequested is an alias of this type, so renaming a key here changes
  // the command in both message sets at once.
  static const json::Record r = json::record<V>("RemoteMoveSinger")
                                    .field("request_id", &V::request_id)
                                    .field("to_slot", &V::to_slot);
  return r;
}

const json::Record& json_record(const RemoteRemove*) {
  using V = RemoteRemove;
  static const json::Record r = json::record<V>("RemoteRemove").field("request_id", &V::request_id);
  return r;
}

const json::Record& json_record(const RemoteTriggerSoundboard*) {
  using V = RemoteTriggerSoundboard;
  static const json::Record r =
      json::record<V>("RemoteTriggerSoundboard").field("pad_id", &V::pad_id);
  return r;
}

const json::Record& json_record(const RemoteSearchSongs*) {
  using V = RemoteSearchSongs;
  static const json::Record r = json::record<V>("RemoteSearchSongs")
                                    .field("query", &V::query)
                                    .field("page", &V::page)
                                    .field("page_size", &V::page_size)
                                    .field("request_id", &V::request_id);
  return r;
}

const json::Record& json_record(const RemoteSearchResults*) {
  using V = RemoteSearchResults;
  // The elements of songs are SingerSongView values, whose own keys are set by that type's table
  // in views.cpp.
  static const json::Record r = json::record<V>("RemoteSearchResults")
                                    .field("request_id", &V::request_id)
                                    .field("songs", &V::songs)
                                    .field("total_count", &V::total_count)
                                    .field("page", &V::page)
                                    .field("has_more", &V::has_more);
  return r;
}

const json::Record& json_record(const RemoteAddSong*) {
  using V = RemoteAddSong;
  // Only song_id is marked defaulted. It is an optional and can be null, while artist and title
  // are plain strings whose unset form is empty text.
  static const json::Record r = json::record<V>("RemoteAddSong")
                                    .field("singer_name", &V::singer_name)
                                    .field("song_id", &V::song_id, json::defaulted)
                                    .field("artist", &V::artist)
                                    .field("title", &V::title);
  return r;
}

const json::Record& json_record(const RemoteAddSinger*) {
  using V = RemoteAddSinger;
  static const json::Record r =
      json::record<V>("RemoteAddSinger").field("singer_name", &V::singer_name);
  return r;
}

const json::Record& json_record(const RemoteDeleteSinger*) {
  using V = RemoteDeleteSinger;
  // Deletion goes by singer_id, whereas RemoteAddSinger carries just a name.
  static const json::Record r =
      json::record<V>("RemoteDeleteSinger").field("singer_id", &V::singer_id);
  return r;
}

}  // namespace orv::link
