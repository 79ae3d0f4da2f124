// Catalog browsing under abuse, against the real program (`orvella --headless` on a data folder
// of its own, its local server started from the console, every phone a real WebSocket on
// loopback), while four console clients move singers in a 100-singer line 20 times a second and a
// fifth adds a recognisable singer ("Probe-N") four times a second:
//   one_floods   300 phones browse as people do (ask, wait for the page, giving up after 10 s as
//                the phone app does, ask again after one to three seconds), 20 more only watch,
//                and from the 5th to the 10th second one more phone sends `browse_library` at
//                10,000 a second (ORVELLA_BENCH_FLOOD_RATE) without waiting for anything;
//   all_busy     300 phones each ask every 100 to 500 ms whether answered or not (about 1,000
//                browses a second in all), 20 more only watch.
// The argument is the catalog's number of songs.
// Reported: the browsing phones' answer times (median, 99th percentile, longest), the questions
// never answered (within 10 s, or by the end) and those left unanswered once a later question of
// the same phone was answered (superseded), for one_floods both over the questions asked during
// the flood and over all; the pages that reached phones which had not asked for them;
// how late a line change reached the watching phones (from the console's `add_singer` to the
// first line snapshot that holds the new singer); the console's answer times for the moves; the
// program's processor time per second of load and its peak memory.
#include <benchmark/benchmark.h>

#include "server/program_driver.hpp"

namespace {

using namespace orv::bench::driver;

constexpr auto kPhoneGivesUp = 10s;  // as long as the phone app waits for a page
constexpr auto kLoad = 15s;
constexpr auto kFloodFrom = 5s;
constexpr auto kFloodFor = 5s;
constexpr int kBrowsers = 300;
constexpr int kWatchers = 20;
constexpr int kMovers = 4;
constexpr int kLineSingers = 100;

constexpr const char* kQueries[] = {"love",  "night", "heart", "fire",  "rain", "dance",
                                    "baby",  "home",  "glass", "road",  "girl", "dream",
                                    "marla", "orrin", "neon",  "kings", "blue", "sweet"};

std::mt19937 rng_for(int index) {
  std::seed_seq seed{index, 17};
  return std::mt19937(seed);
}

std::string join_message(const std::string& name) {
  return nlohmann::json{{"type", "connect_to_show"}, {"name", name}, {"device_id", "dev-" + name}}
      .dump();
}

std::string browse_message(const std::string& query, const std::string& id) {
  return nlohmann::json{{"type", "browse_library"},
                        {"query", query},
                        {"page", 1},
                        {"page_size", 20},
                        {"request_id", id}}
      .dump();
}

// The request id of a page frame, or none for any other frame.
std::optional<std::string_view> page_id(std::string_view f) {
  constexpr std::string_view head = R"({"type":"library_results","request_id":")";
  if (!f.starts_with(head)) return std::nullopt;
  f.remove_prefix(head.size());
  return f.substr(0, f.find('"'));
}

// One question of a phone: when it was asked and, if it was, answered.
struct Ask {
  Clock::time_point sent;
  std::optional<Clock::time_point> answered;
  bool latest = false;  // the answer came while this was the phone's newest question
};

// A joined phone that browses. Closed pace: ask, wait for the page (at most 10 s), ask again after
// one to three seconds. Open pace: ask every 100 to 500 ms, answered or not.
class Browser final : public Socket {
 public:
  enum class Pace { Closed, Open };
  Browser(net::io_context& io, int index, Pace pace)
      : Socket(io),
        name_("Phone " + std::to_string(index)),
        prefix_("p" + std::to_string(index) + "-"),
        pace_(pace),
        timer_(ws_.get_executor()),
        rng_(rng_for(index)) {}

  void join() { send(join_message(name_)); }
  bool joined() const { return joined_; }
  void start() {
    net::post(ws_.get_executor(), [self = me()] { self->pause(); });
  }
  void stop() { stopping_ = true; }
  bool waiting() const { return waiting_ > 0; }
  // Read once the client runtime has stopped.
  const std::vector<Ask>& asks() const { return asks_; }
  std::atomic<std::uint64_t> foreign_pages{0};

 private:
  std::shared_ptr<Browser> me() { return std::static_pointer_cast<Browser>(shared_from_this()); }

  void on_frame(std::string_view f) override {
    if (!joined_ && f.find(R"("type":"show_connected")") != std::string_view::npos) joined_ = true;
    auto id = page_id(f);
    if (!id) return;
    auto it = pending_.find(std::string(*id));
    if (it == pending_.end()) {
      ++foreign_pages;  // another phone's page, or one for a question given up
      return;
    }
    Ask& ask = asks_[it->second];
    ask.answered = Clock::now();
    ask.latest = it->second + 1 == asks_.size();
    pending_.erase(it);
    waiting_ = static_cast<int>(pending_.size());
    if (pace_ == Pace::Closed) {
      timer_.cancel();
      pause();
    }
  }

  void pause() {
    if (stopping_) return;
    const auto wait = pace_ == Pace::Closed ? std::uniform_int_distribution<int>(1000, 3000)(rng_)
                                            : std::uniform_int_distribution<int>(100, 500)(rng_);
    timer_.expires_after(std::chrono::milliseconds(wait));
    timer_.async_wait([self = me()](beast::error_code ec) {
      if (!ec) self->ask();
    });
  }

  void ask() {
    if (stopping_) return;
    const std::string id = prefix_ + std::to_string(asks_.size());
    asks_.push_back(Ask{Clock::now()});
    pending_.emplace(id, asks_.size() - 1);
    waiting_ = static_cast<int>(pending_.size());
    send(browse_message(
        kQueries[std::uniform_int_distribution<std::size_t>(0, std::size(kQueries) - 1)(rng_)],
        id));
    if (pace_ == Pace::Open) return pause();
    timer_.expires_after(kPhoneGivesUp);
    timer_.async_wait([self = me(), id](beast::error_code ec) {
      if (ec || self->pending_.erase(id) == 0) return;
      self->waiting_ = static_cast<int>(self->pending_.size());
      self->pause();
    });
  }

  const std::string name_;
  const std::string prefix_;
  const Pace pace_;
  net::steady_timer timer_;
  std::mt19937 rng_;
  std::atomic<bool> joined_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<int> waiting_{0};
  std::vector<Ask> asks_;
  std::map<std::string, std::size_t> pending_;  // request id -> its question
};

// When each probe singer was added.
struct ProbeBook {
  std::mutex mutex;
  std::vector<Clock::time_point> sent;
};

// A joined phone that never browses: counts the pages it is sent anyway, and times each probe
// singer from its `add_singer` to the first line snapshot that holds it.
class Watcher final : public Socket {
 public:
  Watcher(net::io_context& io, int index, ProbeBook& probes)
      : Socket(io), name_("Watcher " + std::to_string(index)), probes_(probes) {}
  void join() { send(join_message(name_)); }
  bool joined() const { return joined_; }
  std::atomic<std::uint64_t> pages{0};
  // (probe number, milliseconds); read once the client runtime has stopped.
  const std::vector<std::pair<std::size_t, double>>& probe_ms() const { return probe_ms_; }

 private:
  void on_frame(std::string_view f) override {
    if (!joined_ && f.find(R"("type":"show_connected")") != std::string_view::npos) joined_ = true;
    if (page_id(f)) {
      ++pages;
      return;
    }
    if (!f.starts_with(R"({"type":"rotation_update")")) return;
    std::size_t newest = 0;
    bool any = false;
    for (auto at = f.find("Probe-"); at != std::string_view::npos; at = f.find("Probe-", at + 6)) {
      std::size_t n = 0;
      for (auto i = at + 6; i < f.size() && f[i] >= '0' && f[i] <= '9'; ++i)
        n = n * 10 + static_cast<std::size_t>(f[i] - '0');
      if (!any || n > newest) newest = n;
      any = true;
    }
    if (!any || (seen_ && newest < next_)) return;
    const auto now = Clock::now();
    std::lock_guard lock(probes_.mutex);
    for (std::size_t n = seen_ ? next_ : 0; n <= newest && n < probes_.sent.size(); ++n)
      probe_ms_.emplace_back(
          n, std::chrono::duration<double, std::milli>(now - probes_.sent[n]).count());
    next_ = newest + 1;
    seen_ = true;
  }

  const std::string name_;
  ProbeBook& probes_;
  std::atomic<bool> joined_{false};
  bool seen_ = false;
  std::size_t next_ = 0;
  std::vector<std::pair<std::size_t, double>> probe_ms_;
};

// A joined phone that sends `rate` browses a second, each under a new id, and waits for nothing.
class Flooder final : public Socket {
 public:
  Flooder(net::io_context& io) : Socket(io), timer_(ws_.get_executor()) {}
  void join() { send(join_message("Flooder")); }
  bool joined() const { return joined_; }
  void flood(int rate, Clock::duration length) {
    net::post(ws_.get_executor(),
              [self = std::static_pointer_cast<Flooder>(shared_from_this()), rate, length] {
                self->rate_ = rate;
                self->from_ = Clock::now();
                self->until_ = self->from_ + length;
                self->tick();
              });
  }
  std::atomic<std::uint64_t> sent{0};
  std::atomic<std::uint64_t> pages{0};

 private:
  void on_frame(std::string_view f) override {
    if (!joined_ && f.find(R"("type":"show_connected")") != std::string_view::npos) joined_ = true;
    if (page_id(f)) ++pages;
  }
  // Every millisecond, as many as the rate owes by now.
  void tick() {
    const auto now = Clock::now();
    const auto owed = static_cast<std::uint64_t>(
        std::chrono::duration<double>(std::min(now, until_) - from_).count() * rate_);
    while (sent < owed) {
      send(
          browse_message(kQueries[sent % std::size(kQueries)], "f-" + std::to_string(sent.load())));
      ++sent;
    }
    if (now >= until_) return;
    timer_.expires_after(1ms);
    timer_.async_wait(
        [self = std::static_pointer_cast<Flooder>(shared_from_this())](beast::error_code ec) {
          if (!ec) self->tick();
        });
  }
  net::steady_timer timer_;
  std::atomic<bool> joined_{false};
  int rate_ = 0;
  Clock::time_point from_, until_;
};

// The console client that adds the probe singers.
class Prober final : public Socket {
 public:
  Prober(net::io_context& io, ProbeBook& probes) : Socket(io), probes_(probes) {}
  void probe() {
    std::size_t n = 0;
    {
      std::lock_guard lock(probes_.mutex);
      n = probes_.sent.size();
      probes_.sent.push_back(Clock::now());
    }
    send(nlohmann::json{
        {"id", n}, {"cmd", "add_singer"}, {"args", {{"name", "Probe-" + std::to_string(n)}}}}
             .dump());
  }

 private:
  ProbeBook& probes_;
};

struct Figures {
  std::vector<double> ms;
  std::size_t asked = 0;
  std::size_t unanswered = 0;  // never, or after the phone gave up
  std::size_t superseded = 0;  // never answered, but a later question of the same phone was
  std::size_t latest = 0;
};

// The answers to the questions asked within [from, to).
Figures answers(const std::vector<std::shared_ptr<Browser>>& browsers, Clock::time_point from,
                Clock::time_point to) {
  Figures out;
  for (const auto& b : browsers) {
    const auto& asks = b->asks();
    bool later_answered = false;  // walking from the newest question back
    for (auto it = asks.rbegin(); it != asks.rend(); ++it) {
      const Ask& a = *it;
      const bool counted = a.sent >= from && a.sent < to;
      if (counted) ++out.asked;
      if (!a.answered) {
        if (counted) ++(later_answered ? out.superseded : out.unanswered);
        continue;
      }
      later_answered = true;
      if (!counted) continue;
      const double ms = std::chrono::duration<double, std::milli>(*a.answered - a.sent).count();
      out.ms.push_back(ms);
      if (ms > std::chrono::duration<double, std::milli>(kPhoneGivesUp).count()) ++out.unanswered;
      if (a.latest) ++out.latest;
    }
  }
  std::sort(out.ms.begin(), out.ms.end());
  return out;
}

void report(benchmark::State& state, const std::string& prefix, const Figures& f) {
  state.counters[prefix + "asked"] = static_cast<double>(f.asked);
  state.counters[prefix + "answered"] = static_cast<double>(f.ms.size());
  state.counters[prefix + "unanswered"] = static_cast<double>(f.unanswered);
  state.counters[prefix + "superseded"] = static_cast<double>(f.superseded);
  state.counters[prefix + "median_ms"] = percentile(f.ms, 0.5);
  state.counters[prefix + "p99_ms"] = percentile(f.ms, 0.99);
  state.counters[prefix + "max_ms"] = f.ms.empty() ? -1.0 : f.ms.back();
}

enum Scenario : int { kOneFloods = 0, kAllBusy = 1 };

void BM_BrowsingUnderAbuse(benchmark::State& state) {
  const auto scenario = static_cast<Scenario>(state.range(0));
  const auto songs = static_cast<int>(state.range(1));
  const int flood_rate = env_int("ORVELLA_BENCH_FLOOD_RATE", 10'000);

  orv::bench::TempFolder home;
  if (!write_catalog(home.path(), orv::bench::generate_library(songs)))
    return state.SkipWithError("catalog");

  for (auto _ : state) {
    LineBook book;
    auto show = start_show(home.path(), kLineSingers, book);
    if (!show) return state.SkipWithError(show.error().c_str());
    ConsoleProgram& program = *show->program;
    const auto phone_port = show->phone_port;
    ClientRuntime runtime;
    net::io_context& io = runtime.io;

    ProbeBook probes;
    const std::string console_target = program.events_target();
    std::vector<std::shared_ptr<Console>> movers;
    for (int i = 0; i < kMovers; ++i) {
      auto c = std::make_shared<Console>(io, book, true);
      if (c->open(program.port(), console_target)) movers.push_back(c);
    }
    auto prober = std::make_shared<Prober>(io, probes);
    const bool probing = prober->open(program.port(), console_target);
    const auto pace = scenario == kOneFloods ? Browser::Pace::Closed : Browser::Pace::Open;
    std::vector<std::shared_ptr<Browser>> browsers;
    for (int i = 0; i < kBrowsers; ++i) {
      auto b = std::make_shared<Browser>(io, i, pace);
      if (!b->open(phone_port, "/singer")) continue;
      b->join();
      browsers.push_back(b);
    }
    std::vector<std::shared_ptr<Watcher>> watchers;
    for (int i = 0; i < kWatchers; ++i) {
      auto w = std::make_shared<Watcher>(io, i, probes);
      if (!w->open(phone_port, "/singer")) continue;
      w->join();
      watchers.push_back(w);
    }
    auto flooder = std::make_shared<Flooder>(io);
    const bool flooding = scenario == kOneFloods && flooder->open(phone_port, "/singer");
    if (flooding) flooder->join();

    const auto join_deadline = Clock::now() + 20s;
    auto all_joined = [&] {
      return std::all_of(browsers.begin(), browsers.end(), [](auto& p) { return p->joined(); }) &&
             std::all_of(watchers.begin(), watchers.end(), [](auto& p) { return p->joined(); }) &&
             (!flooding || flooder->joined());
    };
    while (Clock::now() < join_deadline && !all_joined()) std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(1s);

    long peak = program.resident_kib();
    const double cpu_before = program.cpu_seconds();
    const auto start = Clock::now();
    for (auto& b : browsers) b->start();
    const auto flood_from = start + kFloodFrom;
    const auto flood_to = flood_from + kFloodFor;
    bool flood_started = false;
    auto next_move = start, next_probe = start, next_sample = start;
    std::size_t moves = 0;
    while (Clock::now() < start + kLoad) {
      const auto now = Clock::now();
      if (flooding && !flood_started && now >= flood_from) {
        flooder->flood(flood_rate, kFloodFor);
        flood_started = true;
      }
      if (now >= next_move && !movers.empty()) {
        movers[moves++ % movers.size()]->change();
        next_move += 50ms;
      }
      if (now >= next_probe && probing) {
        prober->probe();
        next_probe += 250ms;
      }
      if (now >= next_sample) {
        peak = std::max(peak, program.resident_kib());
        next_sample = now + 100ms;
      }
      std::this_thread::sleep_until(std::min({next_move, next_probe, next_sample}));
    }
    const double load_cpu = program.cpu_seconds() - cpu_before;
    const auto load_end = Clock::now();
    for (auto& b : browsers) b->stop();
    for (auto& c : movers) c->stop();
    // Whatever is still owed has the phone's whole wait to come.
    const auto drain = Clock::now() + kPhoneGivesUp + 1s;
    while (Clock::now() < drain &&
           std::any_of(browsers.begin(), browsers.end(), [](auto& b) { return b->waiting(); })) {
      peak = std::max(peak, program.resident_kib());
      std::this_thread::sleep_for(100ms);
    }
    std::this_thread::sleep_for(500ms);

    for (auto& b : browsers) b->close();
    for (auto& w : watchers) w->close();
    for (auto& c : movers) c->close();
    prober->close();
    flooder->close();
    runtime.stop();
    program.terminate(10s);

    if (scenario == kOneFloods) {
      report(state, "others_in_flood_", answers(browsers, flood_from, flood_to));
      report(state, "others_", answers(browsers, start, load_end));
      state.counters["flood_sent"] = static_cast<double>(flooder->sent.load());
      state.counters["flood_pages_back"] = static_cast<double>(flooder->pages.load());
    } else {
      const auto all = answers(browsers, start, load_end);
      report(state, "browse_", all);
      state.counters["browse_per_s"] =
          static_cast<double>(all.asked) / std::chrono::duration<double>(kLoad).count();
      state.counters["browse_answered_latest"] = static_cast<double>(all.latest);
    }
    std::uint64_t foreign = 0;
    for (auto& b : browsers) foreign += b->foreign_pages;
    std::uint64_t watcher_pages = 0;
    std::vector<double> line_ms, line_flood_ms;
    std::size_t probes_sent = 0, flood_probes = 0;
    {
      std::lock_guard lock(probes.mutex);
      probes_sent = probes.sent.size();
      for (const auto& t : probes.sent)
        if (t >= flood_from && t < flood_to) ++flood_probes;
    }
    std::size_t line_seen_flood = 0;
    for (auto& w : watchers) {
      watcher_pages += w->pages;
      for (const auto& [n, ms] : w->probe_ms()) {
        line_ms.push_back(ms);
        const auto sent = probes.sent[n];
        if (sent >= flood_from && sent < flood_to) {
          line_flood_ms.push_back(ms);
          ++line_seen_flood;
        }
      }
    }
    state.counters["browsers_foreign_pages"] = static_cast<double>(foreign);
    state.counters["watchers_pages"] = static_cast<double>(watcher_pages);
    state.counters["line_probes"] = static_cast<double>(probes_sent);
    state.counters["line_median_ms"] = percentile(line_ms, 0.5);
    state.counters["line_p99_ms"] = percentile(line_ms, 0.99);
    state.counters["line_max_ms"] =
        line_ms.empty() ? -1.0 : *std::max_element(line_ms.begin(), line_ms.end());
    if (scenario == kOneFloods) {
      state.counters["line_in_flood_p99_ms"] = percentile(line_flood_ms, 0.99);
      state.counters["line_in_flood_max_ms"] =
          line_flood_ms.empty() ? -1.0
                                : *std::max_element(line_flood_ms.begin(), line_flood_ms.end());
      // Each watcher should see each probe of the flood once.
      state.counters["line_in_flood_unseen"] =
          static_cast<double>(flood_probes * watchers.size() - line_seen_flood);
    }
    std::vector<double> move_ms;
    {
      std::lock_guard lock(book.mutex);
      move_ms = book.change_ms;
    }
    state.counters["move_p99_ms"] = percentile(move_ms, 0.99);
    state.counters["program_cores"] = load_cpu / std::chrono::duration<double>(kLoad).count();
    state.counters["rss_peak_MB"] = static_cast<double>(peak) / 1024.0;
  }
}
BENCHMARK(BM_BrowsingUnderAbuse)
    ->ArgNames({"floods0_busy1", "songs"})
    ->Args({kOneFloods, 2'000})
    ->Args({kOneFloods, 5})
    ->Args({kAllBusy, 2'000})
    ->Args({kAllBusy, 100'000})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace
