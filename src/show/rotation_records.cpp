/*
 * Maps the rotation engine's records to and from the session file's JSON. Plain records have a
 * table of key and member pairs that serves both directions, so a field added to a table is read
 * and written from then on. A turn's kind, the duplicate policy and a slot have alternatives and
 * get hand-written codecs: reading decodes into a variant and then builds the engine's type, while
 * writing emits the tagged form directly, so the two halves must be kept in step. The functions at
 * the end pass the whole line through one such table.
 */
#include "show/rotation_records.hpp"

#include <variant>

#include "core/json/record.hpp"
#include "core/json/writer.hpp"

namespace orv::rotation {

namespace json = orv::json;
using json::defaulted;

// The unnamed pointer only selects the overload by type and is never read. The table is a
// function-local static: it is built on the first call, safely even when two threads arrive
// together, and the returned reference stays valid afterwards.
const json::Record& json_record(const LineSong*) {
  static const json::Record r = json::record<LineSong>("LineSong")
                                    .field("request_id", &LineSong::request_id)
                                    .field("song_id", &LineSong::song_id)
                                    .field("label", &LineSong::label);
  return r;
}

// The two fields marked defaulted may be missing from the JSON and then keep the member's initial
// value; the other six must be there. A field added later needs the same mark if files written
// before it are still to be read.
const json::Record& json_record(const LineEntry*) {
  using E = LineEntry;
  static const json::Record r =
      json::record<E>("LineEntry")
          .field("singer", &E::singer)
          .field("name", &E::name)
          .field("pocket", &E::pocket)
          .field("strikes", &E::strikes)
          .field("flagged_no_show", &E::flagged_no_show)
          .field("paused", &E::paused)
          .field("last_performed_turn", &E::last_performed_turn, defaulted)
          .field("had_turn_this_lap", &E::had_turn_this_lap, defaulted);
  return r;
}

// A block without a band_name key is still read; id, song and seats are required.
const json::Record& json_record(const Block*) {
  static const json::Record r = json::record<Block>("Block")
                                    .field("id", &Block::id)
                                    .field("song", &Block::song)
                                    .field("seats", &Block::seats)
                                    .field("band_name", &Block::band_name, defaulted);
  return r;
}

const json::Record& json_record(const PendingGroup*) {
  using G = PendingGroup;
  static const json::Record r = json::record<G>("PendingGroup")
                                    .field("id", &G::id)
                                    .field("song", &G::song)
                                    .field("members", &G::members)
                                    .field("band_name", &G::band_name, defaulted);
  return r;
}

const json::Record& json_record(const Turn*) {
  static const json::Record r = json::record<Turn>("Turn")
                                    .field("kind", &Turn::kind)
                                    .field("song", &Turn::song)
                                    .field("performers", &Turn::performers);
  return r;
}

const json::Record& json_record(const Alternation*) {
  static const json::Record r = json::record<Alternation>("Alternation")
                                    .field("ratio", &Alternation::ratio)
                                    .field("new_per_returning", &Alternation::new_per_returning);
  return r;
}

// The key is "new" while the member is is_new, because new is a C++ keyword. Renaming the member
// leaves saved files alone; renaming the key does not.
const json::Record& json_record(const AlternationCadence*) {
  static const json::Record r = json::record<AlternationCadence>("AlternationCadence")
                                    .field("new", &AlternationCadence::is_new)
                                    .field("run", &AlternationCadence::run);
  return r;
}

const json::Record& json_record(const OrderedDelivery*) {
  using O = OrderedDelivery;
  static const json::Record r = json::record<O>("OrderedDelivery")
                                    .field("sequence", &O::sequence)
                                    .field("request_id", &O::request_id)
                                    .field("approved", &O::approved);
  return r;
}

const json::Record& json_record(const ManualOrder*) {
  static const json::Record r = json::record<ManualOrder>("ManualOrder")
                                    .field("through", &ManualOrder::through)
                                    .field("anchors", &ManualOrder::anchors);
  return r;
}

// None of the four keys is defaulted, so a record lacking even one is refused, although the line
// record may leave out incoming_order as a whole.
const json::Record& json_record(const IncomingOrder*) {
  using I = IncomingOrder;
  static const json::Record r = json::record<I>("IncomingOrder")
                                    .field("next", &I::next)
                                    .field("deliveries", &I::deliveries)
                                    .field("songs", &I::songs)
                                    .field("manual_barriers", &I::manual_barriers);
  return r;
}

const json::Record& json_record(const PerformedSong*) {
  using P = PerformedSong;
  static const json::Record r = json::record<P>("PerformedSong")
                                    .field("song_id", &P::song_id)
                                    .field("singer_ids", &P::singer_ids)
                                    .field("performed_at", &P::performed_at)
                                    .field("applause", &P::applause, defaulted);
  return r;
}

const json::Record& json_record(const PerformedSongLog*) {
  static const json::Record r = json::record<PerformedSongLog>("PerformedSongLog")
                                    .field("entries", &PerformedSongLog::entries);
  return r;
}

// The strings are the saved spelling, tied to the enumerators by name and not by position, so
// reordering the enum changes no file. A new policy needs a row here.
const json::Enum& json_enum(const JoinPolicy*) {
  static const json::Enum e = json::enumeration<JoinPolicy>(
      "JoinPolicy", {{"end-of-line", JoinPolicy::EndOfLine},
                     {"end-of-lap", JoinPolicy::EndOfLap},
                     {"alternate-new-returning", JoinPolicy::AlternateNewReturning}});
  return e;
}

}  // namespace orv::rotation

namespace orv::json {

namespace {

using rotation::Block;
using rotation::LineEntry;

// The tagged forms are read through std::variant stand-ins so the library's tag rules and
// texts apply; the rotation engine's own types stay as they are.
struct SoloKind {};
struct GroupKind {
  Uuid group_id;
};
using TurnKindForm = std::variant<SoloKind, GroupKind>;

// Used for reading only. The tags and the field name must match the strings that the TurnKind
// writer spells out itself.
const Variants& turn_kind_variants() {
  static const Variants v =
      externally_tagged<TurnKindForm>("TurnKind")
          .unit<SoloKind>("Solo")
          .fields<GroupKind>("Group", "Group", [](RecordBuilder<GroupKind>& r) {
            r.field("group_id", &GroupKind::group_id);
          });
  return v;
}

struct PolicyOff {};
struct PolicySessionBan {};
struct PolicyCooldown {
  std::uint32_t minutes = 0;
};
using PolicyForm = std::variant<PolicyOff, PolicySessionBan, PolicyCooldown>;

// The mode key sits beside the data here, so a cooldown is one flat object. Only the cooldown
// alternative declares minutes.
const Variants& policy_variants() {
  static const Variants v =
      internally_tagged<PolicyForm>("DuplicatePolicy", "mode")
          .unit<PolicyOff>("off")
          .unit<PolicySessionBan>("session_ban")
          .fields<PolicyCooldown>("cooldown", "Cooldown", [](RecordBuilder<PolicyCooldown>& r) {
            r.field("minutes", &PolicyCooldown::minutes);
          });
  return v;
}

using SlotForm = std::variant<LineEntry, Block>;

// A seat's value is the entry record itself, directly under its tag, with no level in between.
const Variants& slot_variants() {
  static const Variants v =
      externally_tagged<SlotForm>("Slot").newtype<LineEntry>("Seat").fields<Block>("Block");
  return v;
}

}  // namespace

// A failed read returns before `out` is assigned, so the caller's value stays as it was.
// {"Group":{"group_id":X}} fills a GroupKind and becomes group(X); the one other alternative is
// solo.
bool Codec<rotation::TurnKind>::read(const Value& v, rotation::TurnKind& out, Decoder& d) {
  TurnKindForm form;
  if (!read_variant(turn_kind_variants(), v, &form, d)) return false;
  if (const auto* g = std::get_if<GroupKind>(&form))
    out = rotation::TurnKind::group(g->group_id);
  else
    out = rotation::TurnKind::solo();
  return true;
}

// Whether group_id is set decides the form; no other part of the kind is looked at.
void Codec<rotation::TurnKind>::write(Writer& w, const rotation::TurnKind& kind) {
  if (!kind.group_id) {
    w.string("Solo");
    return;
  }
  // Two nested objects: the outer one holds the tag, the inner one its fields.
  w.begin_object();
  w.key("Group");
  w.begin_object();
  w.member("group_id", *kind.group_id);
  w.end_object();
  w.end_object();
}

// Builds the policy through its factory functions: {"mode":"cooldown","minutes":30} becomes
// cooldown(30). The last branch takes whatever is neither off nor cooldown, so an alternative
// added to PolicyForm needs a branch of its own or it would load as a session ban.
bool Codec<rotation::DuplicatePolicy>::read(const Value& v, rotation::DuplicatePolicy& out,
                                            Decoder& d) {
  PolicyForm form;
  if (!read_variant(policy_variants(), v, &form, d)) return false;
  if (std::holds_alternative<PolicyOff>(form))
    out = rotation::DuplicatePolicy::off();
  else if (const auto* c = std::get_if<PolicyCooldown>(&form))
    out = rotation::DuplicatePolicy::cooldown(c->minutes);
  else
    out = rotation::DuplicatePolicy::session_ban();
  return true;
}

// Writes by hand what policy_variants() reads. The minutes are written for a cooldown only, so a
// value left in the field under another mode is not saved.
void Codec<rotation::DuplicatePolicy>::write(Writer& w, const rotation::DuplicatePolicy& policy) {
  using Mode = rotation::DuplicatePolicy::Mode;
  w.begin_object();
  switch (policy.mode) {
    case Mode::Off:
      w.member("mode", "off");
      break;
    case Mode::SessionBan:
      w.member("mode", "session_ban");
      break;
    case Mode::Cooldown:
      w.member("mode", "cooldown");
      w.member("minutes", policy.minutes);
      break;
  }
  w.end_object();
}

// Replaces the contents of `out` and keeps the array's order. Unlike the two readers above, it
// fills `out` as it goes: if the third element fails, the first two slots are already in it, so a
// caller must discard the vector on false.
bool Codec<std::vector<rotation::Slot>>::read(const Value& v, std::vector<rotation::Slot>& out,
                                              Decoder& d) {
  if (!expect_array(v, "a sequence", d)) return false;
  out.clear();
  out.reserve(v.size());
  for (const Value& e : v.elements()) {
    // A fresh form for each element, because the previous one has been moved from.
    SlotForm form;
    if (!read_variant(slot_variants(), e, &form, d)) return false;
    if (auto* entry = std::get_if<LineEntry>(&form))
      out.emplace_back(std::move(*entry));
    else
      out.emplace_back(std::move(std::get<Block>(form)));
  }
  return true;
}

// Each slot becomes an object with a single key, its tag. An empty list is written as an empty
// array, which the reader accepts as no slots.
void Codec<std::vector<rotation::Slot>>::write(Writer& w,
                                               const std::vector<rotation::Slot>& slots) {
  w.begin_array();
  for (const auto& slot : slots) {
    w.begin_object();
    // lone() yields null for a slot that is not a single seat; block() is then dereferenced
    // unchecked, which relies on a slot being one or the other.
    if (const auto* entry = slot.lone())
      w.member("Seat", *entry);
    else
      w.member("Block", *slot.block());
    w.end_object();
  }
  w.end_array();
}

}  // namespace orv::json

namespace orv::show {

namespace json = orv::json;
using json::defaulted;
using rotation::LineFields;

namespace {

// Only slots is required. The other keys are defaulted, so {"slots":[]} alone reads as an empty
// line with every other field at its initial value. The table is declared over LineFields, the
// base that the saved snapshot and the live line share, so one table can write the live line and
// read a snapshot.
const json::Record& line_record() {
  using L = LineFields;
  static const json::Record r =
      json::record<L>("LineSnapshot")
          .field("slots", &L::slots)
          .field("pause_queue", &L::pause_queue, defaulted)
          .field("pending_groups", &L::pending_groups, defaulted)
          .field("in_progress", &L::in_progress, defaulted)
          .field("guest_tax", &L::guest_tax, defaulted)
          .field("turns_completed", &L::turns_completed, defaulted)
          .field("performed_turns", &L::performed_turns, defaulted)
          .field("restored_from_pause", &L::restored_from_pause, defaulted)
          .field("join_policy", &L::join_policy, defaulted)
          .field("alternation", &L::alternation, defaulted)
          .field("alternation_cadence", &L::alternation_cadence, defaulted)
          .field("auto_remove_empty", &L::auto_remove_empty, defaulted)
          .field("idle_singers", &L::idle_singers, defaulted)
          .field("incoming_reservations", &L::incoming_reservations, defaulted)
          .field("incoming_identities", &L::incoming_identities, defaulted)
          .field("settled_reservations", &L::settled_reservations, defaulted)
          .field("incoming_order", &L::incoming_order, defaulted)
          .field("group_solo_turns", &L::group_solo_turns, defaulted)
          .field("waiting_successors", &L::waiting_successors, defaulted);
  return r;
}

}  // namespace

// Takes the shared base, so a live line can be written without first being copied into a snapshot.
void write_line_record(json::Writer& w, const LineFields& line) {
  json::write_record(line_record(), w, &line);
}

// The table's member pointers belong to LineFields, so the cast hands over the address of that
// base part and not of the whole snapshot.
bool read_line_record(const json::Value& v, rotation::LineSnapshot& out, json::Decoder& d) {
  return json::read_record(line_record(), v, static_cast<LineFields*>(&out), d);
}

// Reads a value that has been parsed already, with a decoder of its own, and returns either the
// full snapshot or the decoder's error; a half-filled snapshot is not handed out.
std::expected<rotation::LineSnapshot, json::Error> deserialize_line_snapshot(
    const json::Value& v, std::string_view source) {
  // Line and column can only be worked out from the text, so with an empty `source` positions are
  // switched off.
  json::Decoder d(source.empty() ? json::Positions::never : json::Positions::always, source);
  rotation::LineSnapshot snapshot;
  if (!read_line_record(v, snapshot, d)) return std::unexpected(d.take_error());
  return snapshot;
}

}  // namespace orv::show
