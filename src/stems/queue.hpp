#pragma once
// The stem service's upload queue: the songs waiting to be uploaded, the worker's status, the
// wake-up channel that starts a worker pass early, and the queue file "nb_upload_queue.json"
// that keeps the songs across restarts.
//
// Three locks, never held together: the queue lock (items, id counter, the file), the status
// lock (the upload under way, the last failure) and the wake lock (the channel's sending end).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/events.hpp"
#include "core/guarded.hpp"
#include "core/json/record.hpp"
#include "core/time.hpp"

namespace orv::stems {

inline constexpr std::string_view kQueueChangedEvent = "nb-queue-changed";
inline constexpr std::string_view kUploadingNowText = "That song is uploading right now";

struct QueueItem {
  std::string id;
  std::string path;
  std::string artist;
  std::string title;
  bool harmony = false;
  bool hq = false;
  bool online_lyrics = false;
  std::string title_screen;

  bool operator==(const QueueItem&) const = default;
};

// A song as the interface hands it over: everything but the id; only `path` is required.
struct NewItem {
  std::string path;
  std::string artist;
  std::string title;
  bool harmony = false;
  bool hq = false;
  bool online_lyrics = false;
  std::string title_screen;
};

struct QueueFile {
  std::vector<QueueItem> items;
};

const json::Record& json_record(const QueueItem*);
const json::Record& json_record(const NewItem*);
const json::Record& json_record(const QueueFile*);

// An unbounded channel of empty messages with one receiver. Messages sent while nobody waits
// are counted, so each ends one later wait at once.
class WakeChannel {
 public:
  enum class Wait { Message, Deadline, Closed };

  // False once the channel is closed.
  bool send();
  // Ends every wait with Closed, now and later, whatever messages are still counted.
  void close();
  bool closed();
  Wait wait_until(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t pending_ = 0;
  bool closed_ = false;
};

struct QueueRecord {
  std::filesystem::path file;
  std::vector<QueueItem> items;  // the head is the next to upload
  std::uint64_t next_seq = 0;
};

struct QueueStatus {
  std::optional<std::string> uploading;  // the id of the item being uploaded
  std::optional<std::string> last_error;
};

struct NbQueueState {
  NbQueueState(std::filesystem::path file, std::vector<QueueItem> items,
               std::shared_ptr<WakeChannel> wake_sender);

  Guarded<QueueRecord> queue;
  Guarded<QueueStatus> status;
  Guarded<std::shared_ptr<WakeChannel>> wake;
};

// The file's text: two blanks per level, members of each item in their declared order, no
// newline at the end.
std::string queue_file_text(const std::vector<QueueItem>& items);

// Writes the queue file through "<name>.json.tmp", flushed to disk before the rename, creating
// the folders above it. The caller holds the queue lock.
std::expected<void, std::string> nb_save_queue(const std::filesystem::path& file,
                                               const std::vector<QueueItem>& items);

// Removes every item with the id and saves when one went; answers whether one went. The items
// stay removed in memory when the save fails.
std::expected<bool, std::string> nb_queue_remove_item(QueueRecord& queue, std::string_view id);

// {"items": [...], "lastError": ..., "uploading": ...}, keys in byte order at every level.
nlohmann::ordered_json queue_item_view(const QueueItem& item);
nlohmann::ordered_json nb_queue_view(NbQueueState& state);
void nb_queue_set_last_error(NbQueueState& state, std::optional<std::string> text);
void nb_queue_set_uploading(NbQueueState& state, std::optional<std::string> id);
// One message to the worker; a worker that is gone is no failure.
void nb_queue_wake(NbQueueState& state);
void emit_queue_changed(NbQueueState& state, EventSink& events);

// "{nanoseconds since 1970}-{seq}", the time part 0 before 1970.
std::string queue_item_id(SysTime now, std::uint64_t seq);

// Appends the items whose path is not blank and saves the queue. When the save fails, the queue
// is as it was before the call and the failure is answered; otherwise the last failure is
// cleared, the worker woken, the event sent and the view answered.
std::expected<nlohmann::ordered_json, std::string> nb_queue_add(NbQueueState& state,
                                                                const std::vector<NewItem>& items,
                                                                const Clock& clock,
                                                                EventSink& events);
// Removes the item (refused while it uploads). An unknown id changes nothing but still sends
// the event. When the save fails the item is put back and the failure answered.
std::expected<nlohmann::ordered_json, std::string> nb_queue_remove(NbQueueState& state,
                                                                   std::string_view id,
                                                                   EventSink& events);

struct RestoredQueue {
  std::vector<QueueItem> items;
  // Where a file that could not be read was set aside, when it was.
  std::optional<std::filesystem::path> set_aside;
};

// The queue as the file left it. A missing file is an empty queue. A file that cannot be read
// or is not a queue gives an empty queue too, and is moved aside to
// "nb_upload_queue.corrupt-{UTC}.json" (never replacing a file) with one stderr line, so the
// next save does not destroy it.
RestoredQueue nb_restore_queue(const std::filesystem::path& file, const Clock& clock);

}  // namespace orv::stems
