/*
 * Edits the upload queue in memory together with its JSON file, and tells the worker and the
 * interface about changes. nb_queue_add and nb_queue_remove change the list under the queue lock,
 * save before releasing it, and undo the change if the save fails. The event and the answered view
 * are made after the lock is released, because nb_queue_view takes the queue and status locks
 * itself. nb_restore_queue reads the file back into a list of the kind the NbQueueState
 * constructor takes.
 */
#include "stems/queue.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "core/files.hpp"
#include "core/json/codec.hpp"
#include "core/json/writer.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace orv::stems {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// The pointer only picks the overload and is never read. Fields marked defaulted may be absent
// from the file; the others must be there, or nb_restore_queue sets the whole file aside.
const json::Record& json_record(const QueueItem*) {
  using R = QueueItem;
  static const json::Record r = json::record<R>("QueueItem")
                                    .field("id", &R::id)
                                    .field("path", &R::path)
                                    .field("artist", &R::artist)
                                    .field("title", &R::title)
                                    .field("harmony", &R::harmony, json::defaulted)
                                    .field("hq", &R::hq, json::defaulted)
                                    .field("online_lyrics", &R::online_lyrics, json::defaulted)
                                    .field("title_screen", &R::title_screen, json::defaulted);
  return r;
}

const json::Record& json_record(const NewItem*) {
  using R = NewItem;
  static const json::Record r = json::record<R>("NewItem")
                                    .field("path", &R::path)
                                    .field("artist", &R::artist, json::defaulted)
                                    .field("title", &R::title, json::defaulted)
                                    .field("harmony", &R::harmony, json::defaulted)
                                    .field("hq", &R::hq, json::defaulted)
                                    .field("online_lyrics", &R::online_lyrics, json::defaulted)
                                    .field("title_screen", &R::title_screen, json::defaulted);
  return r;
}

// The list sits under an "items" key, not at the top level of the file.
const json::Record& json_record(const QueueFile*) {
  static const json::Record r =
      json::record<QueueFile>("QueueFile").field("items", &QueueFile::items);
  return r;
}

bool WakeChannel::send() {
  {
    // The count changes under the mutex, so a receiver cannot miss it between testing the
    // condition and falling asleep. The block ends before the notify, so the woken thread does not
    // run into a held mutex.
    std::lock_guard g(mutex_);
    if (closed_) return false;
    ++pending_;
  }
  changed_.notify_one();
  return true;
}

void WakeChannel::close() {
  {
    std::lock_guard g(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

bool WakeChannel::closed() {
  std::lock_guard g(mutex_);
  return closed_;
}

WakeChannel::Wait WakeChannel::wait_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock g(mutex_);
  // The condition is tested before sleeping, so a message counted earlier returns at once even
  // when the deadline has passed. After two sends, two waits give Message and a third sleeps until
  // its deadline.
  changed_.wait_until(g, deadline, [&] { return pending_ > 0 || closed_; });
  // Tested before the count, so closing wins over messages still pending.
  if (closed_) return Wait::Closed;
  if (pending_ > 0) {
    --pending_;
    return Wait::Message;
  }
  return Wait::Deadline;
}

// The id counter starts at 0 in each process, so it is the time part of an id that tells new items
// from restored ones.
NbQueueState::NbQueueState(fs::path file, std::vector<QueueItem> items,
                           std::shared_ptr<WakeChannel> wake_sender)
    : queue(QueueRecord{std::move(file), std::move(items), 0}),
      status(),
      wake(std::move(wake_sender)) {}

std::string queue_file_text(const std::vector<QueueItem>& items) {
  return json::write(QueueFile{items}, {.indent = 2});
}

std::expected<void, std::string> nb_save_queue(const fs::path& file,
                                               const std::vector<QueueItem>& items) {
  // A bare file name has no folder to create. Folders that already exist are not an error.
  if (file.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
  }
  return write_file_atomic(file, queue_file_text(items));
}

// Takes the bare record, so the caller must hold the queue lock across the removal and the save. A
// caller that wants the items back after a failed save must keep its own copy, as nb_queue_remove
// does.
std::expected<bool, std::string> nb_queue_remove_item(QueueRecord& queue, std::string_view id) {
  const auto removed =
      std::erase_if(queue.items, [&](const QueueItem& item) { return item.id == id; });
  if (removed == 0) return false;
  if (auto saved = nb_save_queue(queue.file, queue.items); !saved)
    return std::unexpected(saved.error());
  return true;
}

ordered_json queue_item_view(const QueueItem& item) {
  // ordered_json keeps insertion order, so the sorted output comes from the order written here; a
  // new key has to go in at its sorted place.
  return ordered_json{{"artist", item.artist},
                      {"harmony", item.harmony},
                      {"hq", item.hq},
                      {"id", item.id},
                      {"online_lyrics", item.online_lyrics},
                      {"path", item.path},
                      {"title", item.title},
                      {"title_screen", item.title_screen}};
}

namespace {

ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

}  // namespace

ordered_json nb_queue_view(NbQueueState& state) {
  // Each lock lasts for one statement and the data is copied out, so the JSON is built with no
  // lock held. The two copies are taken one after the other, so a change can fall between them.
  std::vector<QueueItem> items = state.queue.lock()->items;
  QueueStatus status = *state.status.lock();
  // Made an array explicitly, so an empty queue shows as [] and not as null.
  ordered_json list = ordered_json::array();
  for (const auto& item : items) list.push_back(queue_item_view(item));
  ordered_json view = ordered_json::object();
  view["items"] = std::move(list);
  view["lastError"] = optional_text(status.last_error);
  view["uploading"] = optional_text(status.uploading);
  return view;
}

void nb_queue_set_last_error(NbQueueState& state, std::optional<std::string> text) {
  state.status.lock()->last_error = std::move(text);
}

// While an id is set here, nb_queue_remove refuses that item; nullopt lifts the refusal.
void nb_queue_set_uploading(NbQueueState& state, std::optional<std::string> id) {
  state.status.lock()->uploading = std::move(id);
}

void nb_queue_wake(NbQueueState& state) {
  auto sender = state.wake.lock();
  // The channel pointer may be null, in which case no message is sent.
  if (*sender) (*sender)->send();
}

void emit_queue_changed(NbQueueState& state, EventSink& events) {
  events.emit(kQueueChangedEvent, nb_queue_view(state));
}

// Time 1500 with seq 3 gives "1500-3". A negative time is raised to 0, so no id starts with a
// minus sign.
std::string queue_item_id(SysTime now, std::uint64_t seq) {
  const auto ns = now.time_since_epoch().count();
  return std::to_string(ns < 0 ? 0 : ns) + "-" + std::to_string(seq);
}

std::expected<ordered_json, std::string> nb_queue_add(NbQueueState& state,
                                                      const std::vector<NewItem>& items,
                                                      const Clock& clock, EventSink& events) {
  {
    // Held over both the append and the save, so no other thread sees items that may still be
    // taken back.
    auto queue = state.queue.lock();
    // Items are only appended, so cutting the list back to this size undoes the whole call.
    const std::size_t before = queue->items.size();
    const std::uint64_t seq_before = queue->next_seq;
    for (const auto& item : items) {
      // Blank entries use up no sequence number. The trimmed text serves only for this test; the
      // path is stored as it came.
      if (trim_unicode(item.path).empty()) continue;
      ++queue->next_seq;
      queue->items.push_back(QueueItem{queue_item_id(clock.now(), queue->next_seq), item.path,
                                       item.artist, item.title, item.harmony, item.hq,
                                       item.online_lyrics, item.title_screen});
    }
    if (auto saved = nb_save_queue(queue->file, queue->items); !saved) {
      // A song the operator was told is not queued must not be uploaded (and paid for) later.
      queue->items.resize(before);
      queue->next_seq = seq_before;
      return std::unexpected(saved.error());
    }
  }
  // Cleared before the event, so the view sent with it no longer carries the old error.
  nb_queue_set_last_error(state, std::nullopt);
  nb_queue_wake(state);
  emit_queue_changed(state, events);
  return nb_queue_view(state);
}

std::expected<ordered_json, std::string> nb_queue_remove(NbQueueState& state, std::string_view id,
                                                         EventSink& events) {
  {
    // The status lock is released at the end of this block, before the queue lock is taken.
    auto status = state.status.lock();
    if (const auto& uploading = status->uploading; uploading && *uploading == id)
      return std::unexpected(std::string(kUploadingNowText));
  }
  {
    auto queue = state.queue.lock();
    // A full copy is needed because a removal can take items from the middle of the list, and
    // their positions would be lost.
    std::vector<QueueItem> before = queue->items;
    if (auto removed = nb_queue_remove_item(*queue, id); !removed) {
      // Failed means nothing changed: the file still holds the item, so the list does too.
      queue->items = std::move(before);
      return std::unexpected(removed.error());
    }
  }
  emit_queue_changed(state, events);
  return nb_queue_view(state);
}

namespace {

// The first try has no number, the second ends in "-2.json", the third in "-3.json".
fs::path corrupt_name(const fs::path& file, const std::string& stamp, int n) {
  std::string name = "nb_upload_queue.corrupt-" + stamp;
  if (n > 1) name += "-" + std::to_string(n);
  name += ".json";
  return file.parent_path() / name;
}

std::optional<fs::path> set_aside(const fs::path& file, const Clock& clock,
                                  const std::string& reason) {
  const std::string stamp = format_utc(clock.now(), "%Y%m%d-%H%M%S");
  // Logged only when all 100 names were taken and no rename was ever tried.
  std::string last = "no free name";
  for (int n = 1; n <= 100; ++n) {
    const fs::path target = corrupt_name(file, stamp, n);
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link also counts as a taken name.
    if (fs::exists(fs::symlink_status(target, ec))) continue;
    auto moved = rename_no_replace(file, target);
    if (moved) {
      logf("Nimbral", "the upload queue file could not be read ({}); set aside as {}", reason,
           target.string());
      return target;
    }
    last = moved.error();
    // If the target exists now, someone took the name between the check and the rename, and the
    // next number is tried. Otherwise the rename failed for another reason that a new name would
    // not cure.
    if (!fs::exists(fs::symlink_status(target, ec))) break;
  }
  logf("Nimbral", "the upload queue file could not be read ({}) nor set aside: {}", reason, last);
  return std::nullopt;
}

}  // namespace

RestoredQueue nb_restore_queue(const fs::path& file, const Clock& clock) {
  std::error_code ec;
  const auto type = fs::symlink_status(file, ec).type();
  // Only a file that is certainly absent counts as an empty queue. If its status cannot be told,
  // the read below decides.
  if (type == fs::file_type::not_found) return {};
  auto text = read_file(file);
  if (!text) return {{}, set_aside(file, clock, text.error())};
  auto read = json::read<QueueFile>(*text, {.positions = json::Positions::always});
  if (!read) return {{}, set_aside(file, clock, read.error().text())};
  return {std::move(read->items), std::nullopt};
}

}  // namespace orv::stems
