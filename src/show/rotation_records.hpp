#pragma once
// The session file's JSON forms of the rotation engine's records: the line with its slots,
// entries, songs, groups and turn, the policy and ordering records, and the performed log with
// the duplicate policy. Declared on the strict JSON library, so one table per record serves the
// reader and the writer alike.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/codec.hpp"
#include "rotation/line.hpp"
#include "rotation/performed_log.hpp"

namespace orv::json {
class Record;
class Enum;
}  // namespace orv::json

namespace orv::rotation {

const json::Record& json_record(const LineSong*);
const json::Record& json_record(const LineEntry*);
const json::Record& json_record(const Block*);
const json::Record& json_record(const PendingGroup*);
const json::Record& json_record(const Turn*);
const json::Record& json_record(const Alternation*);
const json::Record& json_record(const AlternationCadence*);
const json::Record& json_record(const OrderedDelivery*);
const json::Record& json_record(const ManualOrder*);
const json::Record& json_record(const IncomingOrder*);
const json::Record& json_record(const PerformedSong*);
const json::Record& json_record(const PerformedSongLog*);
const json::Enum& json_enum(const JoinPolicy*);

}  // namespace orv::rotation

namespace orv::json {

// "Solo", or {"Group":{"group_id":...}}; {"Solo":null} is read too.
template <>
struct Codec<rotation::TurnKind> {
  static bool read(const Value& v, rotation::TurnKind& out, Decoder& d);
  static void write(Writer& w, const rotation::TurnKind& kind);
};

// Tagged by its `mode` key: {"mode":"off"}, {"mode":"session_ban"},
// {"mode":"cooldown","minutes":N}.
template <>
struct Codec<rotation::DuplicatePolicy> {
  static bool read(const Value& v, rotation::DuplicatePolicy& out, Decoder& d);
  static void write(Writer& w, const rotation::DuplicatePolicy& policy);
};

// A list of slots, each {"Seat":{entry}} or {"Block":{...}}.
template <>
struct Codec<std::vector<rotation::Slot>> {
  static bool read(const Value& v, std::vector<rotation::Slot>& out, Decoder& d);
  static void write(Writer& w, const std::vector<rotation::Slot>& slots);
};

}  // namespace orv::json

namespace orv::show {

// The line record: all nineteen keys, in their order.
void write_line_record(json::Writer& w, const rotation::LineFields& line);
bool read_line_record(const json::Value& v, rotation::LineSnapshot& out, json::Decoder& d);

// Reads the value found under a show record's `line` key. `source` is the document's text, for
// the line and column of a failure.
std::expected<rotation::LineSnapshot, json::Error> deserialize_line_snapshot(
    const json::Value& v, std::string_view source = {});

}  // namespace orv::show
