#pragma once
// The plain records beside the live show that the session file keeps, and the small shared
// states of the session's lifecycle. The app layer wraps the plain ones in `Guarded<>`.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orv::show {

// A queued song's media file, title and artist, as the request gave them.
struct SongFileInfo {
  std::string filepath;
  std::string title;
  std::string artist;

  friend bool operator==(const SongFileInfo&, const SongFileInfo&) = default;
};

// Song key text -> the song's file. Filled when requests are added.
using SongFiles = std::map<std::string, SongFileInfo>;

// The phone requests waiting for the host, as the interface keeps them (opaque JSON).
using PendingRequests = std::vector<nlohmann::json>;

// What a restart needs to play the interrupted turn again from where it stood.
struct ResumableTurn {
  std::vector<std::string> singer_names;
  std::string song_title;
  std::string song_artist;
  bool has_file = false;
  double position_secs = 0.0;
  float pitch = 0.0f;
  float tempo = 1.0f;

  friend bool operator==(const ResumableTurn&, const ResumableTurn&) = default;
};

// Raised by every show reset, so an autosave cycle that copied the show before the reset knows
// its bytes are stale.
struct SessionGeneration {
  std::atomic<std::uint64_t> value{0};

  std::uint64_t current() const { return value.load(std::memory_order_acquire); }
  void raise() { value.fetch_add(1, std::memory_order_acq_rel); }
};

// The one-time note about a session file that could not be restored.
class SessionRecoveryNote {
 public:
  void store(std::string note) {
    std::lock_guard g(mutex_);
    note_ = std::move(note);
  }
  // Adds a paragraph to the note (or starts it).
  void add(const std::string& text) {
    std::lock_guard g(mutex_);
    note_ = note_ && !note_->empty() ? *note_ + "\n\n" + text : text;
  }
  // Takes back a paragraph added earlier, when it was not taken yet.
  void withdraw(const std::string& text) {
    std::lock_guard g(mutex_);
    if (!note_ || text.empty()) return;
    for (const std::string& form : {"\n\n" + text, text + "\n\n", text}) {
      if (auto at = note_->find(form); at != std::string::npos) {
        note_->erase(at, form.size());
        break;
      }
    }
    if (note_->empty()) note_.reset();
  }
  // The note, once: the next call answers nothing.
  std::optional<std::string> take() {
    std::lock_guard g(mutex_);
    return std::exchange(note_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> note_;
};

}  // namespace orv::show
