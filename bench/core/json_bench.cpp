// The strict JSON reader against nlohmann::json::parse, RapidJSON's DOM reader and simdjson's DOM
// parser (the anchor) on the same texts: a show-sized session document (about 1 MB: 300 singers
// with their songs, presence and performed log), two generated documents that weigh on the parts
// the session barely uses (about 2 MB of strings dense with escapes, about 3.5 MB of doubles with
// many digits) and one small show-link message, each read
// one-shot (StrictReader: json::parse, as most callers read) and through a reused json::Reader.
// RapidJSON and simdjson are left out when the build found none (rapidjson-dev,
// libsimdjson-dev). Also the typed read of a link message and the writer. Compare StrictReader
// and ReusedReader with Simdjson of the same run.
//
// A console command's arguments holding an object of 100,000 members (about 2.3 MB), taken as
// the dispatcher takes them into a command that keeps any JSON value: read, converted to
// nlohmann::ordered_json and released (CommandArgument_ToOrdered; the conversion alone:
// CommandArgument_Convert), and as the cloud gateway's pass-through command takes its body: read
// and kept as the text it was sent as (CommandArgument_AsText), against simdjson reading the
// same text (CommandArgument_Simdjson). The nlohmann model's own cost of building and releasing
// the object, from keys and values already at hand, is CommandArgument_NlohmannBuild.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/command_args.hpp"
#include "core/json/json.hpp"
#include "core/json/reader.hpp"

#ifdef ORV_HAVE_SIMDJSON
#include <simdjson.h>
#endif
#ifdef ORV_HAVE_RAPIDJSON
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#endif

namespace json = orv::json;

namespace {

std::string uuid_text(std::uint64_t n) {
  return orv::Uuid::v4_from_bits(n * 0x9E3779B97F4A7C15ull, n ^ 0xC2B2AE3D27D4EB4Full).str();
}

// A session-shaped document of roughly 1 MB.
const std::string& session_text() {
  static const std::string text = [] {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.member("schema_version", 3u);
    w.key("show");
    w.begin_object();
    w.key("line");
    w.begin_object();
    w.key("slots");
    w.begin_array();
    for (std::uint64_t s = 0; s < 300; ++s) {
      w.begin_object();
      w.key("Seat");
      w.begin_object();
      w.member("id", uuid_text(s));
      w.member("name", "Singer \"" + std::to_string(s) + "\" \xC3\xA9t\xC3\xA9");
      w.member("strikes", static_cast<std::uint32_t>(s % 3));
      w.key("pocket");
      w.begin_array();
      for (std::uint64_t k = 0; k < 12; ++k) {
        w.begin_object();
        w.member("request_id", uuid_text(s * 100 + k));
        w.member("song_id", uuid_text(s * 1000 + k));
        w.member("label",
                 "Artist " + std::to_string(k) + " \xE2\x80\x94 A Song Title\twith escapes");
        w.end_object();
      }
      w.end_array();
      w.member("last_performed_turn", s * 7);
      w.member("had_turn_this_lap", s % 2 == 0);
      w.end_object();
      w.end_object();
    }
    w.end_array();
    w.end_object();
    w.key("performed_log");
    w.begin_array();
    for (std::uint64_t p = 0; p < 1800; ++p) {
      w.begin_object();
      w.member("song_id", uuid_text(p + 77));
      w.member("singer_ids", std::vector<std::string>{uuid_text(p % 300), uuid_text(p % 13)});
      w.member("performed_at", "2026-12-15T03:21:02.250Z");
      w.member("applause", static_cast<std::uint32_t>(p % 40));
      w.member("position", 12.5 + static_cast<double>(p) / 7.0);
      w.end_object();
    }
    w.end_array();
    w.key("presence");
    w.begin_object();
    for (std::uint64_t s = 0; s < 300; ++s) {
      w.key(uuid_text(s));
      w.begin_object();
      w.member("state", s % 5 ? "within" : "beyond");
      w.member("since", "2026-12-15T01:00:00Z");
      w.member("alerted", false);
      w.end_object();
    }
    w.end_object();
    w.end_object();
    w.end_object();
    return out;
  }();
  return text;
}

// A cheap repeatable generator for the documents below.
struct Lcg {
  std::uint64_t state;
  std::uint32_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(state >> 33);
  }
};

// About 2 MB of song notes and lyrics lines whose strings are dense with escapes: quotes,
// backslashes, control characters, \u escapes of accented letters and of surrogate pairs, next
// to raw UTF-8.
const std::string& escapes_text() {
  static const std::string text = [] {
    static const char* const kPieces[] = {
        "\\\"",        "\\n",          "\\t",     "\\\\",           "\\/",
        "\\u00e9",     "\\u00C5",      "\\u2014", "\\ud83c\\udfa4", "\\u0007",
        "caf\xC3\xA9", "\xE2\x99\xAA", " la ",    "Don't",          " ",
        "a",           "\\r\\n"};
    Lcg g{58};
    std::string out = "{\"lines\":[";
    for (int i = 0; out.size() < 2'000'000; ++i) {
      if (i) out += ',';
      out += "{\"n\":" + std::to_string(i) + ",\"text\":\"";
      const std::uint32_t pieces = 8 + g.next() % 40;
      for (std::uint32_t k = 0; k < pieces; ++k) out += kPieces[g.next() % std::size(kPieces)];
      out += "\",\"by\":\"Singer \\\"" + std::to_string(i % 97) + "\\\"\"}";
    }
    out += "]}";
    return out;
  }();
  return text;
}

// About 3.5 MB of analysis figures: arrays of doubles with many digits, exponents and signs, as
// beat grids and levels are stored.
const std::string& floats_text() {
  static const std::string text = [] {
    Lcg g{1958};
    std::string out = "{\"tracks\":[";
    char buf[40];
    for (int t = 0; out.size() < 3'500'000; ++t) {
      if (t) out += ',';
      out += "{\"id\":" + std::to_string(t) + ",\"bpm\":";
      std::snprintf(buf, sizeof buf, "%.17g", 60.0 + (g.next() % 1400000) / 10000.0);
      out += buf;
      out += ",\"beats\":[";
      double at = (g.next() % 1000) / 997.0;
      for (int b = 0; b < 200; ++b) {
        if (b) out += ',';
        at += 0.4 + (g.next() % 100000) / 1e6;
        std::snprintf(buf, sizeof buf, "%.17g", at);
        out += buf;
      }
      out += "],\"levels\":[";
      for (int k = 0; k < 60; ++k) {
        if (k) out += ',';
        const double v = -static_cast<double>(g.next()) / 4294967296.0 * 60.0;
        std::snprintf(buf, sizeof buf, k % 3 ? "%.9g" : "%.6e", v);
        out += buf;
      }
      out += "]}";
    }
    out += "]}";
    return out;
  }();
  return text;
}

const std::string& message_text() {
  static const std::string text =
      R"({"type":"new_request","request_id":"67e55044-10b1-426f-9247-bb680e5fe0c8",)"
      R"("song_id":48213,"title":"Don't Stop Believin'","artist":"Journey",)"
      R"("singer_name":"Ann \"The Voice\"","singer_count":2,"singer_names":["Ann","B\u00e9a"],)"
      R"("band_name":null,"device_id":"d-88231","account_id":null,"notes":"front row, by the bar",)"
      R"("requested_at":"2026-12-15T03:21:02.250Z"})";
  return text;
}

void BM_StrictReader(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto doc = json::parse(text);
    benchmark::DoNotOptimize(doc);
    if (!doc) state.SkipWithError("parse failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The reader kept from one parse to the next, reading the text in place: how a server thread
// reads message after message.
void BM_ReusedReader(benchmark::State& state, const std::string& text) {
  json::Reader reader;
  for (auto _ : state) {
    auto root = reader.read(text);
    benchmark::DoNotOptimize(root);
    if (!root) state.SkipWithError("parse failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

#ifdef ORV_HAVE_SIMDJSON
// The anchor: simdjson's DOM parser, reused as its documentation advises, on padded input.
void BM_Simdjson(benchmark::State& state, const std::string& text) {
  simdjson::dom::parser parser;
  const simdjson::padded_string padded(text);
  for (auto _ : state) {
    simdjson::dom::element root;
    if (parser.parse(padded).get(root)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
#endif

#ifdef ORV_HAVE_RAPIDJSON
// RapidJSON's DOM with its default (memory-pool) allocator, a new document each time, reading the
// text in place without copying it, as its own benchmarks read.
void BM_Rapidjson(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    rapidjson::Document d;
    d.Parse(text.c_str(), text.size());
    if (d.HasParseError()) state.SkipWithError(rapidjson::GetParseError_En(d.GetParseError()));
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
#endif

void BM_Nlohmann(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    nlohmann::json j = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Session_StrictReader(benchmark::State& s) {
  BM_StrictReader(s, session_text());
  s.counters["doc_bytes"] = static_cast<double>(session_text().size());
}
void BM_Session_ReusedReader(benchmark::State& s) {
  BM_ReusedReader(s, session_text());
}
void BM_Message_ReusedReader(benchmark::State& s) {
  BM_ReusedReader(s, message_text());
}
#ifdef ORV_HAVE_SIMDJSON
void BM_Session_Simdjson(benchmark::State& s) {
  BM_Simdjson(s, session_text());
}
void BM_Message_Simdjson(benchmark::State& s) {
  BM_Simdjson(s, message_text());
}
#endif
void BM_Session_Nlohmann(benchmark::State& s) {
  BM_Nlohmann(s, session_text());
}
#ifdef ORV_HAVE_RAPIDJSON
void BM_Session_Rapidjson(benchmark::State& s) {
  BM_Rapidjson(s, session_text());
}
void BM_Message_Rapidjson(benchmark::State& s) {
  BM_Rapidjson(s, message_text());
}
#endif
void BM_Message_StrictReader(benchmark::State& s) {
  BM_StrictReader(s, message_text());
}
void BM_Message_Nlohmann(benchmark::State& s) {
  BM_Nlohmann(s, message_text());
}

#define ORV_DOCUMENT_BENCHES(Name, text_of)                          \
  void BM_##Name##_StrictReader(benchmark::State& s) {               \
    BM_StrictReader(s, text_of());                                   \
    s.counters["doc_bytes"] = static_cast<double>(text_of().size()); \
  }                                                                  \
  void BM_##Name##_ReusedReader(benchmark::State& s) {               \
    BM_ReusedReader(s, text_of());                                   \
  }                                                                  \
  void BM_##Name##_Nlohmann(benchmark::State& s) {                   \
    BM_Nlohmann(s, text_of());                                       \
  }
ORV_DOCUMENT_BENCHES(Escapes, escapes_text)
ORV_DOCUMENT_BENCHES(Floats, floats_text)
#ifdef ORV_HAVE_SIMDJSON
void BM_Escapes_Simdjson(benchmark::State& s) {
  BM_Simdjson(s, escapes_text());
}
void BM_Floats_Simdjson(benchmark::State& s) {
  BM_Simdjson(s, floats_text());
}
#endif
#ifdef ORV_HAVE_RAPIDJSON
void BM_Escapes_Rapidjson(benchmark::State& s) {
  BM_Rapidjson(s, escapes_text());
}
void BM_Floats_Rapidjson(benchmark::State& s) {
  BM_Rapidjson(s, floats_text());
}
#endif

// {"path":"...","body":{...}} with 100,000 members in the body: texts, integers, fractions and
// booleans in turn.
const std::string& command_argument_text() {
  static const std::string text = [] {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.member("path", "/api/billing/checkout");
    w.key("body");
    w.begin_object();
    char name[16];
    for (int i = 0; i < 100'000; ++i) {
      std::snprintf(name, sizeof name, "field_%06d", i);
      w.key(name);
      switch (i % 4) {
        case 0:
          w.string("text " + std::to_string(i));
          break;
        case 1:
          w.i64(i);
          break;
        case 2:
          w.f64(i * 0.25);
          break;
        default:
          w.boolean(true);
      }
    }
    w.end_object();
    w.end_object();
    return out;
  }();
  return text;
}

void BM_CommandArgument_ToOrdered(benchmark::State& state) {
  const std::string& text = command_argument_text();
  for (auto _ : state) {
    auto doc = json::parse(text);
    if (!doc) state.SkipWithError("parse failed");
    auto body = orv::app::decode_arg<nlohmann::ordered_json>(*doc->root().find("body"), text);
    if (!body || body->size() != 100'000) state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(body);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["doc_bytes"] = static_cast<double>(text.size());
}
// The conversion alone, of the body already read (with the value's release, as a command's end
// releases it).
void BM_CommandArgument_Convert(benchmark::State& state) {
  auto doc = json::parse(command_argument_text());
  const json::Value& body = *doc->root().find("body");
  for (auto _ : state) {
    auto j = json::to_ordered_nlohmann(body);
    benchmark::DoNotOptimize(j);
  }
}
void BM_CommandArgument_AsText(benchmark::State& state) {
  const std::string& text = command_argument_text();
  for (auto _ : state) {
    auto doc = json::parse(text);
    if (!doc) state.SkipWithError("parse failed");
    auto body = orv::app::decode_arg<json::RawValue>(*doc->root().find("body"), text);
    if (!body || body->text.size() + 64 < text.size()) state.SkipWithError("no body");
    benchmark::DoNotOptimize(body);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
// The floor under any conversion into nlohmann's model: its object of the same members built
// from values at hand, member by member into reserved room, and released.
void BM_CommandArgument_NlohmannBuild(benchmark::State& state) {
  auto doc = json::parse(command_argument_text());
  const json::Value& body = *doc->root().find("body");
  std::vector<std::pair<std::string, nlohmann::ordered_json>> members;
  for (const json::Member& m : body.members())
    members.emplace_back(std::string(m.key()), json::to_ordered_nlohmann(m.value));
  for (auto _ : state) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    auto& room = static_cast<nlohmann::ordered_json::object_t::Container&>(
        o.get_ref<nlohmann::ordered_json::object_t&>());
    room.reserve(members.size());
    for (const auto& [k, v] : members) room.emplace_back(k, v);
    benchmark::DoNotOptimize(o);
  }
}
void BM_CommandArgument_StrictReader(benchmark::State& s) {
  BM_StrictReader(s, command_argument_text());
}
#ifdef ORV_HAVE_SIMDJSON
void BM_CommandArgument_Simdjson(benchmark::State& s) {
  BM_Simdjson(s, command_argument_text());
}
#endif

// The typed read of the same message through the tagged reader, as a peer does it.
struct NewRequest {
  std::string request_id;
  std::int64_t song_id = 0;
  std::string title;
  std::string artist;
  std::string singer_name;
  std::uint32_t singer_count = 0;
  std::vector<std::string> singer_names;
  std::optional<std::string> band_name;
  std::optional<std::string> device_id;
  std::optional<std::string> account_id;
};
struct RemotePlay {};
using Message = std::variant<RemotePlay, NewRequest>;

const json::Variants& json_variants(const Message*) {
  static const json::Variants v =
      json::internally_tagged<Message>("ServerToHostMessage")
          .unit<RemotePlay>("remote_play")
          .fields<NewRequest>("new_request", "NewRequest", [](json::RecordBuilder<NewRequest>& r) {
            r.field("request_id", &NewRequest::request_id)
                .field("song_id", &NewRequest::song_id)
                .field("title", &NewRequest::title)
                .field("artist", &NewRequest::artist)
                .field("singer_name", &NewRequest::singer_name)
                .field("singer_count", &NewRequest::singer_count)
                .field("singer_names", &NewRequest::singer_names)
                .field("band_name", &NewRequest::band_name)
                .field("device_id", &NewRequest::device_id)
                .field("account_id", &NewRequest::account_id);
          });
  return v;
}

void BM_Message_TypedRead(benchmark::State& state) {
  const std::string& text = message_text();
  for (auto _ : state) {
    auto m = json::read<Message>(text, {.positions = json::Positions::text_only});
    benchmark::DoNotOptimize(m);
    if (!m) state.SkipWithError(m.error().text().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Session_WriteBack(benchmark::State& state) {
  auto doc = json::parse(session_text());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out;
    json::Writer w(out);
    json::write_value(w, doc->root());
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

}  // namespace

BENCHMARK(BM_Session_StrictReader)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Session_ReusedReader)->Unit(benchmark::kMicrosecond);
#ifdef ORV_HAVE_SIMDJSON
BENCHMARK(BM_Session_Simdjson)->Unit(benchmark::kMicrosecond);
#endif
#ifdef ORV_HAVE_RAPIDJSON
BENCHMARK(BM_Session_Rapidjson)->Unit(benchmark::kMicrosecond);
#endif
BENCHMARK(BM_Session_Nlohmann)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Escapes_StrictReader)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Escapes_ReusedReader)->Unit(benchmark::kMicrosecond);
#ifdef ORV_HAVE_SIMDJSON
BENCHMARK(BM_Escapes_Simdjson)->Unit(benchmark::kMicrosecond);
#endif
#ifdef ORV_HAVE_RAPIDJSON
BENCHMARK(BM_Escapes_Rapidjson)->Unit(benchmark::kMicrosecond);
#endif
BENCHMARK(BM_Escapes_Nlohmann)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Floats_StrictReader)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Floats_ReusedReader)->Unit(benchmark::kMicrosecond);
#ifdef ORV_HAVE_SIMDJSON
BENCHMARK(BM_Floats_Simdjson)->Unit(benchmark::kMicrosecond);
#endif
#ifdef ORV_HAVE_RAPIDJSON
BENCHMARK(BM_Floats_Rapidjson)->Unit(benchmark::kMicrosecond);
#endif
BENCHMARK(BM_Floats_Nlohmann)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Message_StrictReader);
BENCHMARK(BM_Message_ReusedReader);
#ifdef ORV_HAVE_SIMDJSON
BENCHMARK(BM_Message_Simdjson);
#endif
#ifdef ORV_HAVE_RAPIDJSON
BENCHMARK(BM_Message_Rapidjson);
#endif
BENCHMARK(BM_Message_Nlohmann);
BENCHMARK(BM_Message_TypedRead);
BENCHMARK(BM_Session_WriteBack)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CommandArgument_ToOrdered)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CommandArgument_Convert)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CommandArgument_AsText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CommandArgument_NlohmannBuild)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CommandArgument_StrictReader)->Unit(benchmark::kMicrosecond);
#ifdef ORV_HAVE_SIMDJSON
BENCHMARK(BM_CommandArgument_Simdjson)->Unit(benchmark::kMicrosecond);
#endif

BENCHMARK_MAIN();
