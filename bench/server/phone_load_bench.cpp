// A busy night against the real program: `orvella --headless` runs in a child process on a data
// folder holding the generated 100,000-song catalog, with its local server started from the
// console. 300 phones join over real WebSockets on loopback and browse the catalog (each asks for
// a page, waits for it, and asks again after one to three seconds), while 16 console clients
// change the line over the console's /ipc socket, in one of three ways:
//   moves        a singer moved to another place of a 100-singer line, 20 times a second;
//   changes      singers added (each a visit written to the catalog), moved and removed, at the
//                rate the second argument gives (20 and 200 times a second);
//   flat_out     the same changes, each console sending its next one as soon as the last is
//                answered.
// Reported: the phones' answer times (median and 99th percentile), the requests left unanswered
// (none within 5 s), the consoles' own answer times for `add_singer` and for every change, the
// changes made per second, and the program's memory at rest (the phones joined and a few
// searches made), at its peak during the load and 10 s after the load ended, and the processor
// time the program spent per second of load.
//
// The program is the build's own; ORVELLA_BENCH_EXE names
// another one, ORVELLA_BENCH_SECONDS the length of the load (default 30), ORVELLA_BENCH_PHONES
// the number of phones (default 300).
#include <benchmark/benchmark.h>

#include "server/program_driver.hpp"

namespace {

using namespace orv::bench::driver;

struct Results {
  std::mutex mutex;
  std::vector<double> answer_ms;
  std::atomic<std::uint64_t> sent{0};
  std::atomic<std::uint64_t> unanswered{0};
};

constexpr const char* kWords[] = {"love",  "night", "heart", "fire",  "rain", "dance",
                                  "baby",  "home",  "glass", "road",  "girl", "dream",
                                  "marla", "orrin", "neon",  "kings", "blue", "sweet"};

// A phone's own random sequence, its first draws as spread as its later ones: a minimal-standard
// generator seeded with the phone's number gave every phone nearly the same first delay, so all
// of them asked within the same few milliseconds.
std::mt19937 phone_rng(int index) {
  std::seed_seq seed{index};
  return std::mt19937(seed);
}

// A phone: joins under its own name, then browses in a loop until told to stop.
class Phone final : public Socket {
 public:
  Phone(net::io_context& io, int index, Results& results)
      : Socket(io),
        index_(index),
        results_(results),
        timer_(ws_.get_executor()),
        rng_(phone_rng(index)) {}

  void join() {
    send(nlohmann::json{{"type", "connect_to_show"},
                        {"name", "Phone " + std::to_string(index_)},
                        {"device_id", "bench-device-" + std::to_string(index_)}}
             .dump());
  }
  bool joined() const { return joined_; }
  void start() {
    net::post(ws_.get_executor(),
              [self = std::static_pointer_cast<Phone>(shared_from_this())] { self->think(); });
  }
  void stop() { stopping_ = true; }
  // One request, with no further ones after its answer.
  void ask_once() {
    net::post(ws_.get_executor(), [self = std::static_pointer_cast<Phone>(shared_from_this())] {
      self->once_ = true;
      self->ask();
    });
  }
  bool idle() const { return !waiting_; }
  std::atomic<std::uint64_t> line_frames{0};
  std::atomic<std::uint64_t> foreign_pages{0};
  std::atomic<std::uint64_t> other_frames{0};

 private:
  void on_frame(std::string_view f) override {
    if (!joined_ && f.find("\"type\":\"show_connected\"") != std::string_view::npos) joined_ = true;
    if (f.starts_with(R"({"type":"rotation_update")")) ++line_frames;
    if (!f.starts_with(R"({"type":"library_results","request_id":")")) {
      if (!f.starts_with(R"({"type":"rotation_update")")) ++other_frames;
      return;
    }
    const std::string needle = "\"request_id\":\"" + request_id_ + "\"";
    if (!waiting_ || f.find(needle) == std::string_view::npos) {
      ++foreign_pages;  // another phone's answer, or one that came too late
      return;
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent_at_).count();
    {
      std::lock_guard lock(results_.mutex);
      results_.answer_ms.push_back(ms);
    }
    waiting_ = false;
    if (once_) {
      once_ = false;
      return;
    }
    think();
  }

  void think() {
    if (stopping_) return;
    timer_.expires_after(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(1000, 3000)(rng_)));
    timer_.async_wait(
        [self = std::static_pointer_cast<Phone>(shared_from_this())](beast::error_code ec) {
          if (!ec) self->ask();
        });
  }

  void ask() {
    if (stopping_) return;
    request_id_ = "p" + std::to_string(index_) + "-" + std::to_string(asked_++);
    const char* word =
        kWords[std::uniform_int_distribution<std::size_t>(0, std::size(kWords) - 1)(rng_)];
    waiting_ = true;
    sent_at_ = Clock::now();
    ++results_.sent;
    send(nlohmann::json{{"type", "browse_library"},
                        {"query", word},
                        {"page", 1},
                        {"page_size", 20},
                        {"request_id", request_id_}}
             .dump());
    // No answer within 5 s counts as unanswered; the phone then asks again.
    timer_.expires_after(5s);
    const std::string asked = request_id_;
    timer_.async_wait(
        [self = std::static_pointer_cast<Phone>(shared_from_this()), asked](beast::error_code ec) {
          if (ec || !self->waiting_ || self->request_id_ != asked) return;
          ++self->results_.unanswered;
          self->waiting_ = false;
          self->think();
        });
  }

  const int index_;
  Results& results_;
  net::steady_timer timer_;
  std::mt19937 rng_;
  std::atomic<bool> joined_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> waiting_{false};
  bool once_ = false;
  std::string request_id_;
  std::uint64_t asked_ = 0;
  Clock::time_point sent_at_;
};

enum Scenario : int { kMoves = 0, kChanges = 1, kFlatOut = 2 };

void BM_PhonesBrowseWhileTheLineChanges(benchmark::State& state) {
  const auto scenario = static_cast<Scenario>(state.range(0));
  const auto per_second = std::max<std::int64_t>(1, state.range(1));
  const int phones_wanted = env_int("ORVELLA_BENCH_PHONES", 300);
  const int seconds = env_int("ORVELLA_BENCH_SECONDS", 30);
  constexpr int kConsoles = 16;
  constexpr int kLineSingers = 100;
  const auto change_every = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(1.0 / static_cast<double>(per_second)));

  orv::bench::TempFolder home;
  if (!write_catalog(home.path(), orv::bench::library())) return state.SkipWithError("catalog");

  for (auto _ : state) {
    LineBook book;
    auto show = start_show(home.path(), kLineSingers, book);
    if (!show) return state.SkipWithError(show.error().c_str());
    ConsoleProgram& program = *show->program;
    const auto phone_port = show->phone_port;
    ClientRuntime runtime;
    net::io_context& io = runtime.io;

    Results results;
    std::vector<std::shared_ptr<Console>> consoles;
    for (int i = 0; i < kConsoles; ++i) {
      auto c = std::make_shared<Console>(io, book, scenario == kMoves);
      if (c->open(program.port(), program.events_target())) consoles.push_back(c);
    }
    std::vector<std::shared_ptr<Phone>> phones;
    for (int i = 0; i < phones_wanted; ++i) {
      auto p = std::make_shared<Phone>(io, i, results);
      if (!p->open(phone_port, "/singer")) continue;
      p->join();
      phones.push_back(p);
    }
    const auto join_deadline = Clock::now() + 20s;
    while (Clock::now() < join_deadline &&
           !std::all_of(phones.begin(), phones.end(), [](auto& p) { return p->joined(); }))
      std::this_thread::sleep_for(20ms);
    const auto joined =
        std::count_if(phones.begin(), phones.end(), [](auto& p) { return p->joined(); });

    // At rest: the phones joined and a few searches made (the catalog's kept search connections
    // open), nothing going on.
    for (std::size_t i = 0; i < std::min<std::size_t>(8, phones.size()); ++i) phones[i]->ask_once();
    const auto warm_deadline = Clock::now() + 10s;
    while (Clock::now() < warm_deadline &&
           !std::all_of(phones.begin(), phones.end(), [](auto& p) { return p->idle(); }))
      std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(2s);
    const long rest = program.resident_kib();
    {
      std::lock_guard lock(results.mutex);
      results.answer_ms.clear();
    }
    results.sent = 0;
    results.unanswered = 0;

    long peak = program.resident_kib();
    const double cpu_before = program.cpu_seconds();
    for (auto& p : phones) p->start();
    std::uint64_t changes = 0;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    auto next_change = Clock::now();
    auto next_sample = Clock::now();
    if (scenario == kFlatOut)
      for (auto& c : consoles) c->change(true);
    while (Clock::now() < end) {
      const auto now = Clock::now();
      if (scenario != kFlatOut && now >= next_change && !consoles.empty()) {
        consoles[changes % consoles.size()]->change();
        ++changes;
        next_change += change_every;
      }
      if (scenario == kFlatOut) next_change = now + 100ms;
      if (now >= next_sample) {
        peak = std::max(peak, program.resident_kib());
        next_sample = now + 100ms;
      }
      std::this_thread::sleep_until(std::min(next_change, next_sample));
    }
    const double load_cpu = program.cpu_seconds() - cpu_before;
    for (auto& p : phones) p->stop();
    for (auto& c : consoles) c->stop();
    const auto drain = Clock::now() + 6s;
    while (Clock::now() < drain &&
           !(std::all_of(phones.begin(), phones.end(), [](auto& p) { return p->idle(); }) &&
             std::all_of(consoles.begin(), consoles.end(), [](auto& c) { return c->idle(); }))) {
      peak = std::max(peak, program.resident_kib());
      std::this_thread::sleep_for(100ms);
    }
    const auto still_waiting =
        std::count_if(phones.begin(), phones.end(), [](auto& p) { return !p->idle(); });
    // Settled: ten seconds after the load, the phones still connected and idle.
    for (int i = 0; i < 100; ++i) {
      peak = std::max(peak, program.resident_kib());
      std::this_thread::sleep_for(100ms);
    }
    const long settled = program.resident_kib();

    std::uint64_t phone_frames = 0, phone_bytes = 0, line_frames = 0, foreign = 0, other = 0;
    for (auto& p : phones) {
      phone_frames += p->frames;
      phone_bytes += p->bytes;
      line_frames += p->line_frames;
      foreign += p->foreign_pages;
      other += p->other_frames;
    }
    for (auto& p : phones) p->close();
    for (auto& c : consoles) c->close();
    runtime.stop();
    program.terminate(10s);

    std::vector<double> ms;
    {
      std::lock_guard lock(results.mutex);
      ms = results.answer_ms;
    }
    std::sort(ms.begin(), ms.end());
    auto pct = [&](double q) {
      if (ms.empty()) return -1.0;
      return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))];
    };
    state.counters["phones_joined"] = static_cast<double>(joined);
    std::vector<double> add_ms, change_ms;
    std::uint64_t change_errors = 0;
    {
      std::lock_guard lock(book.mutex);
      add_ms = book.add_ms;
      change_ms = book.change_ms;
      change_errors = book.errors;
    }
    const auto unanswered_changes =
        std::count_if(consoles.begin(), consoles.end(), [](auto& c) { return !c->idle(); });
    state.counters["line_changes"] = static_cast<double>(change_ms.size());
    state.counters["changes_per_s"] = static_cast<double>(change_ms.size()) / seconds;
    state.counters["change_errors"] = static_cast<double>(change_errors);
    state.counters["consoles_waiting"] = static_cast<double>(unanswered_changes);
    state.counters["change_median_ms"] = percentile(change_ms, 0.5);
    state.counters["change_p99_ms"] = percentile(change_ms, 0.99);
    state.counters["add_singer_answered"] = static_cast<double>(add_ms.size());
    state.counters["add_singer_median_ms"] = percentile(add_ms, 0.5);
    state.counters["add_singer_p99_ms"] = percentile(add_ms, 0.99);
    state.counters["asked"] = static_cast<double>(results.sent.load());
    state.counters["answered"] = static_cast<double>(ms.size());
    state.counters["unanswered"] =
        static_cast<double>(results.unanswered.load() + static_cast<std::uint64_t>(still_waiting));
    state.counters["answer_median_ms"] = pct(0.5);
    state.counters["answer_p99_ms"] = pct(0.99);
    state.counters["answer_max_ms"] = ms.empty() ? -1.0 : ms.back();
    state.counters["phone_frames"] = static_cast<double>(phone_frames);
    state.counters["phone_MB"] = static_cast<double>(phone_bytes) / 1e6;
    state.counters["phone_line_frames"] = static_cast<double>(line_frames);
    state.counters["phone_foreign_pages"] = static_cast<double>(foreign);
    state.counters["phone_other_frames"] = static_cast<double>(other);
    // Processor time the program spent per second of load: the figure that the machine's other
    // work disturbs least.
    state.counters["program_cores"] = load_cpu / seconds;
    state.counters["rss_rest_MB"] = static_cast<double>(rest) / 1024.0;
    state.counters["rss_peak_MB"] = static_cast<double>(peak) / 1024.0;
    state.counters["rss_settled_MB"] = static_cast<double>(settled) / 1024.0;
  }
}
BENCHMARK(BM_PhonesBrowseWhileTheLineChanges)
    ->ArgNames({"moves0_changes1_flatout2", "per_s"})
    ->Args({kMoves, 20})
    ->Args({kChanges, 20})
    ->Args({kChanges, 200})
    ->Args({kFlatOut, 0})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
