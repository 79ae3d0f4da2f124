/*
 * Fills an in-memory table of song lengths, keyed by song id, from a database table keyed by
 * registered path or, failing that, from file sizes. start_duration_probe filters the wanted
 * songs, claims the `running` flag and hands one pass to the owned thread or to a launcher. The
 * pass publishes either a length or a failure time for each song it finishes, and the next start
 * reads both to decide what is left. All of this shares one state object, whose maps are locked
 * only briefly, so cached_song_duration does not wait for disk or database work.
 */
#include "library/duration_cache.hpp"

#include <SQLiteCpp/Statement.h>

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "catalog/connection.hpp"
#include "core/ascii.hpp"
#include "library/library_paths.hpp"
#include "library/unicode_text.hpp"
#include "zip/zip_archive.hpp"

namespace orv::library {
namespace {

// A 1,728,000-byte CD+G file gives 1728000 / 7200 = 240 seconds.
constexpr double kCdgBytesPerSecond = 7200.0;  // 300 packets of 24 bytes
// 16000 bytes per second, so a 3,840,000-byte MP3 is taken as 240 seconds whatever its real bit
// rate.
constexpr double kMp3BytesPerSecond = 128000.0 / 8.0;
constexpr double kMinSeconds = 20.0;
constexpr double kMaxSeconds = 3600.0;
constexpr auto kRetryAfter = std::chrono::seconds(60);

struct DurationState {
  std::mutex cache_mutex;  // taken before failure_mutex when both are needed
  std::unordered_map<std::string, double> cache;
  std::mutex failure_mutex;
  // A later success leaves the old entry here; it has no effect then, because start_duration_probe
  // looks in the cache first.
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> failures;
  // Claimed in start_duration_probe and released when the pass ends, or at once if its thread
  // cannot be created.
  std::atomic<bool> running{false};
  // The one pass thread the cache owns; joined before the next one starts and at close.
  std::mutex thread_mutex;
  std::thread worker;
  std::atomic<bool> stop{false};
};

DurationState& state() {
  // Never deleted, so no destructor runs at exit on a mutex in use or on a joinable thread, which
  // would terminate the process.
  static DurationState* s = new DurationState();  // lives until the process ends
  return *s;
}

// Both bounds are accepted. A length outside them becomes none instead of being clamped, so the
// caller can try another source or record a failure.
std::optional<double> in_range(double secs) {
  if (secs >= kMinSeconds && secs <= kMaxSeconds) return secs;
  return std::nullopt;
}

std::optional<std::uint64_t> file_size_of(const fs::path& p) {
  std::error_code ec;
  const auto n = fs::file_size(p, ec);
  if (ec) return std::nullopt;
  return n;
}

std::optional<double> estimate_zip(const fs::path& file) {
  auto archive = zip::ZipArchive::open(file);
  if (!archive) return std::nullopt;
  std::optional<std::uint64_t> cdg, mp3;
  for (std::size_t i = 0; i < archive->size(); ++i) {
    // One member that fails to open rejects the whole archive, even if a CD+G size was already
    // noted.
    if (!archive->open_member(i)) return std::nullopt;
    const auto& e = archive->entry(i);
    const std::string name = ascii_lower(e.name);
    if (name.ends_with(".cdg")) cdg = e.size;
    if (name.ends_with(".mp3")) mp3 = e.size;
  }
  // A CD+G member decides alone: if its length is out of range, the MP3 member is not tried.
  if (cdg) return in_range(static_cast<double>(*cdg) / kCdgBytesPerSecond);
  if (mp3) return in_range(static_cast<double>(*mp3) / kMp3BytesPerSecond);
  return std::nullopt;
}

// A registered path as a file on disk: relative ones under the library folder.
std::optional<fs::path> resolve_registered(const std::string& stored,
                                           const std::optional<fs::path>& root) {
  fs::path p(stored);
  if (p.is_relative()) {
    // A relative path has no meaning without the library folder; the song then counts as a failure
    // and waits for the retry time.
    if (!root) return std::nullopt;
    p = *root / p;
  }
  std::error_code ec;
  if (!fs::exists(fs::status(p, ec))) return std::nullopt;
  return p;
}

}  // namespace

std::optional<double> estimate_song_duration(const fs::path& file) {
  const std::string ext = lower_extension(file);
  if (ext == "mp3") {
    // For "a/song.mp3" this looks at "a/song.cdg". A missing or out-of-range CD+G falls through to
    // the size of the MP3 itself.
    if (auto cdg = file_size_of(with_extension(file, "cdg"))) {
      if (auto secs = in_range(static_cast<double>(*cdg) / kCdgBytesPerSecond)) return secs;
    }
    auto size = file_size_of(file);
    if (!size) return std::nullopt;
    return in_range(static_cast<double>(*size) / kMp3BytesPerSecond);
  }
  if (ext == "zip") return estimate_zip(file);
  return std::nullopt;
}

bool start_duration_probe(const fs::path& db_path,
                          const std::vector<DurationWorkItem>& songs_of_interest,
                          std::optional<fs::path> library_root, const Clock& clock,
                          const DurationPassLauncher& launch) {
  DurationState& s = state();
  DurationProbeInput input{db_path, {}, std::move(library_root)};
  {
    std::lock_guard<std::mutex> cache_lock(s.cache_mutex);
    std::lock_guard<std::mutex> failure_lock(s.failure_mutex);
    const auto now = clock.steady();
    for (const auto& item : songs_of_interest) {
      if (s.cache.contains(item.song_id)) continue;
      // The age is cut to whole seconds: 59.9 s counts as 59 and is skipped, 60.0 s is tried
      // again.
      if (auto f = s.failures.find(item.song_id);
          f != s.failures.end() &&
          std::chrono::duration_cast<std::chrono::seconds>(now - f->second) < kRetryAfter) {
        continue;
      }
      input.items.push_back(item);
    }
  }
  // Must come before the flag is claimed, since without a pass nothing would clear it.
  if (input.items.empty()) return false;
  bool expected = false;
  // Of several callers at once, one changes false to true; the others give up their lists.
  if (!s.running.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return false;
  auto pass = [input = std::move(input), &clock] { probe_song_durations(input, clock); };
  if (launch) {
    // The launcher has to run the pass: `running` stays set until the pass ends, and no other can
    // start before that.
    launch(std::move(pass));
    return true;
  }
  std::lock_guard<std::mutex> g(s.thread_mutex);
  // The previous pass has cleared `running`, so its thread is ending: joining it is quick.
  if (s.worker.joinable()) s.worker.join();
  try {
    s.worker = std::thread(std::move(pass));
  } catch (const std::system_error&) {
    // The pass never ran, so its own guard cannot clear the flag.
    s.running.store(false, std::memory_order_release);
    return false;
  }
  return true;
}

void probe_song_durations(const DurationProbeInput& input, const Clock& clock) {
  DurationState& s = state();
  // Declared before the connection and so destroyed after it: the database is closed by the time
  // another pass may start, on early returns and exceptions too.
  struct ClearRunning {
    DurationState& s;
    ~ClearRunning() { s.running.store(false, std::memory_order_release); }
  } clear_running{s};

  auto db = catalog::open_connection(input.db_path);
  // No failure is recorded here, so the songs stay eligible for the next start.
  if (!db) return;
  try {
    db->exec(kSongDurationsTable);
  } catch (const std::exception&) {
    return;
  }
  for (const auto& item : input.items) {
    if (s.stop.load(std::memory_order_acquire)) return;
    std::optional<double> secs;
    try {
      SQLite::Statement st(*db, "SELECT secs FROM song_durations WHERE filepath = ?1");
      st.bind(1, item.filepath);
      if (st.executeStep()) {
        const auto col = st.getColumn(0);
        // A NULL or text value is treated like a missing row and leads to a new estimate.
        if (col.isInteger() || col.isFloat()) secs = col.getDouble();
      }
    } catch (const std::exception&) {
      // An unreadable row counts as no row.
    }
    if (!secs) {
      if (auto file = resolve_registered(item.filepath, input.library_root)) {
        secs = estimate_song_duration(*file);
        if (secs) {
          try {
            SQLite::Statement put(
                *db, "INSERT OR REPLACE INTO song_durations (filepath, secs) VALUES (?1, ?2)");
            put.bind(1, item.filepath);
            put.bind(2, *secs);
            put.exec();
          } catch (const std::exception&) {
            // Not stored: the next process estimates it again.
          }
        }
      }
    }
    if (secs) {
      std::lock_guard<std::mutex> g(s.cache_mutex);
      s.cache[item.song_id] = *secs;
    } else {
      // Also reached when the file is missing or its estimate is out of range. The two map locks
      // are taken one at a time here, so their order does not matter.
      const auto now = clock.steady();
      std::lock_guard<std::mutex> g(s.failure_mutex);
      s.failures[item.song_id] = now;
    }
  }
}

void stop_duration_probe() {
  DurationState& s = state();
  std::thread worker;
  {
    std::lock_guard<std::mutex> g(s.thread_mutex);
    // Moved out under the lock and joined after it is released, so thread_mutex is not held while
    // the pass finishes its song.
    worker = std::move(s.worker);
    s.stop.store(true, std::memory_order_release);
  }
  if (worker.joinable()) worker.join();
  // Reset only after the join; earlier, the ending pass could miss the request and go on through
  // its list.
  s.stop.store(false, std::memory_order_release);
}

void clear_duration_cache() {
  DurationState& s = state();
  std::lock_guard<std::mutex> g(s.failure_mutex);
  s.failures.clear();
}

std::optional<double> cached_song_duration(std::string_view song_id) {
  DurationState& s = state();
  std::lock_guard<std::mutex> g(s.cache_mutex);
  auto it = s.cache.find(std::string(song_id));
  if (it == s.cache.end()) return std::nullopt;
  return it->second;
}

bool duration_probe_running() {
  return state().running.load(std::memory_order_acquire);
}

}  // namespace orv::library
