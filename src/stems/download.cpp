/*
 * Fetches a job's files from the service and stores them on disk. `nb_cloud_download` handles the
 * zip: it chooses the pending or library folder, asks the service about the job, settles the file
 * name, saves the archive, records it in the database and then has it retitled. `nb_cloud_save`
 * writes one chosen file to a path given by the caller and records nothing. Both fetch through
 * `fetch_result`, check the destination before the transfer and honour the optional stop flag. The
 * job's lock spans the download from the job query to the return, while the zip's lock covers only
 * the write.
 */
#include "stems/download.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <system_error>

#include "catalog/init.hpp"
#include "core/files.hpp"
#include "core/http/status.hpp"
#include "core/text.hpp"
#include "stems/client.hpp"
#include "stems/keyed_locks.hpp"
#include "stems/local_files.hpp"
#include "stems/track_meta.hpp"

namespace orv::stems {

namespace fs = std::filesystem;

namespace {

// Two downloads of one job would write one file: they wait for each other.
KeyedLocks& download_locks() {
  static KeyedLocks locks;
  return locks;
}

bool is_success(std::uint16_t status) {
  return status >= 200 && status <= 299;
}

// GET {path} with a 300 s client: the body, or the failure as "Download failed" texts (a
// non-2xx status through `status_failure`); kStoppedText when `stop` ended it.
template <typename StatusFailure>
std::expected<std::string, std::string> fetch_result(std::string_view key, std::string path,
                                                     StatusFailure status_failure,
                                                     const StopFlag* stop) {
  auto client = nb_http_client(std::chrono::seconds(300));
  if (!client) return std::unexpected(client.error());
  http::Request request = nb_request(http::Method::Get, std::move(path), key);
  // The request keeps only the pointer, so the flag must outlive the exchange.
  if (stop != nullptr) request.stop = [stop] { return stop_requested(stop); };
  auto response = client->send(request);
  if (!response) {
    const auto& err = response.error();
    // Tested first, since a stopped exchange also arrives as an error and would otherwise be
    // worded as a failed download.
    if (err.stopped) return std::unexpected(std::string(kStoppedText));
    // A body that broke off may still have a status. A cut-off 404 is reported by its status, with
    // no body text to read; a cut-off 200 goes on to the transport message.
    if (err.status && !is_success(*err.status))
      return std::unexpected(status_failure(*err.status, ""));
    return std::unexpected(fmt::format("Download failed: {}", err.message));
  }
  if (!is_success(response->status))
    return std::unexpected(status_failure(response->status, response->body));
  return std::move(response->body);
}

// The service's name for the zip: the last part of `output_key`, when it is a plain file name.
std::optional<std::string> service_file_name(const Json& job) {
  if (!job.is_object() || job.empty()) return std::nullopt;
  const auto it = job.find("output_key");
  if (it == job.end() || !it->is_string()) return std::nullopt;
  const auto& key = it->get_ref<const std::string&>();
  const auto slash = key.rfind('/');
  // "jobs/17/song.zip" gives "song.zip", and a key without a slash is taken whole. The name will
  // be joined to a local folder, hence the check that follows.
  std::string name = slash == std::string::npos ? key : key.substr(slash + 1);
  if (!is_plain_file_name(name)) return std::nullopt;
  return name;
}

void write_stderr_line(const std::string& line) {
  // Text and line break go out in a single call, so they are not written as two separate pieces.
  const std::string whole = line + "\n";
  std::fwrite(whole.data(), 1, whole.size(), stderr);
}

}  // namespace

std::expected<std::string, std::string> nb_cloud_download(
    Guarded<catalog::DbState>& db_state, Guarded<library::LibraryWatcherState>& watcher,
    std::string_view job_id, const std::optional<std::string>& dest, const Spawner& spawn,
    const OwnFiles& own, const StopFlag* stop) {
  auto key = nb_api_key(db_state);
  if (!key) return std::unexpected(key.error());
  // Copies the path and releases the lock at once; the transfer can take minutes and must not keep
  // the database state locked.
  const fs::path db_path = db_state.lock()->db_path;
  // Anything other than "pending", including no value, means the library.
  const bool to_pending = dest == "pending";
  fs::path folder;
  if (to_pending) {
    folder = nb_pending_folder(db_path);
  } else {
    auto root = library::current_library_root(watcher, db_state);
    if (!root) return std::unexpected(std::string(kNoLibraryFolder));
    folder = nb_stem_library_folder(*root);
  }
  // Only the URL uses the encoded form; the lock and the database rows go by the raw `job_id`.
  auto segment = nb_path_segment(job_id);
  if (!segment) return std::unexpected(segment.error());

  // Taken before the job query and kept until the return, so a second download of this job starts
  // only after the file, its rows and any pending retitle are done.
  auto hold = download_locks().hold(std::string(job_id));

  auto client = nb_http_client(std::chrono::seconds(30));
  if (!client) return std::unexpected(client.error());
  http::Request job_request = nb_request(http::Method::Get, "/api/jobs/" + *segment, *key);
  if (stop != nullptr) job_request.stop = [stop] { return stop_requested(stop); };
  auto job = nb_send(*client, job_request);
  // Comes before the error check, because a stopped request also fails and would be reported as a
  // network error.
  if (stop_requested(stop)) return std::unexpected(std::string(kStoppedText));
  if (!job) return std::unexpected(job.error());
  // Required even when the local record supplies the file name: a job without a usable
  // `output_key` counts as not ready.
  const auto service_name = service_file_name(*job);
  if (!service_name) return std::unexpected(std::string(kNotReady));

  std::string file_name;
  {
    // The connection lives only in this block, so none stays open during the long transfer;
    // another is opened afterwards.
    auto db = catalog::open_catalog_db(db_path);
    if (!db) return std::unexpected(db.error());
    if (auto made = ensure_nb_track_meta_table(*db); !made) return std::unexpected(made.error());
    auto meta = read_track_meta(*db, job_id);
    if (!meta) return std::unexpected(meta.error());
    const auto& known = *meta;
    file_name =
        known ? nb_track_name(known->seq, known->artist, known->title) + ".zip" : *service_name;
  }
  const fs::path saved = folder / file_name;
  // Checked ahead of the transfer, so a refused destination costs no download.
  if (auto allowed = check_write_destination(own, saved); !allowed)
    return std::unexpected(std::move(allowed.error()));

  auto body = fetch_result(
      *key, "/api/jobs/" + *segment + "/download",
      [](std::uint16_t status, std::string_view) {
        return fmt::format("Download failed (HTTP {})", http::status_display(status));
      },
      stop);
  if (!body) return std::unexpected(body.error());
  // Last look at the flag: a stop that comes after the final byte still prevents the write, but a
  // later one no longer interrupts the saving and recording.
  if (stop_requested(stop)) return std::unexpected(std::string(kStoppedText));

  {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
      return std::unexpected(fmt::format("Could not create {}: {}", folder.string(), ec.message()));
    // A retitle still running on an older copy must not rename its archive over this one.
    auto zip_hold = nb_zip_locks().hold(nb_zip_lock_key(saved));
    if (auto written = replace_file_from_exclusive_temp(saved, *body); !written)
      return std::unexpected(
          fmt::format("Could not save {}: {}", saved.string(), written.error().message()));
  }
  body->clear();

  // Read again after the transfer, so an artist or title edited meanwhile reaches the retitle,
  // although `file_name` still comes from the first read.
  std::optional<TrackMetaRow> meta;
  {
    auto db = catalog::open_catalog_db(db_path);
    if (!db) return std::unexpected(db.error());
    if (auto made = ensure_nb_track_meta_table(*db); !made) return std::unexpected(made.error());
    if (auto r = nb_local_files_upsert(*db, job_id, file_name); !r)
      return std::unexpected(r.error());
    // The track's saved name describes the library copy, so a pending download leaves it
    // untouched.
    if (!to_pending)
      if (auto r = set_track_saved_name(*db, job_id, file_name); !r)
        return std::unexpected(r.error());
    auto row = read_track_meta(*db, job_id);
    if (!row) return std::unexpected(row.error());
    meta = std::move(*row);
  }

  // Without a local record there is no artist or title to write, and the archive stays as the
  // service sent it.
  if (meta) {
    RetitleOrder order{saved, meta->artist, meta->title, nb_retitle_code(meta->seq)};
    // A pending copy is retitled before the function returns, and a failure is only logged because
    // the download itself succeeded. A library copy is handed to the spawner.
    if (to_pending) {
      if (auto done = nb_retitle_zip(*key, order.zip, order.artist, order.title, order.code); !done)
        write_stderr_line(fmt::format("Nimbral retitle after download failed: {}", done.error()));
    } else {
      spawn_retitle(spawn, *key, std::move(order), "download");
    }
  }

  if (!to_pending) {
    // The library copy replaces a held one.
    auto held = nb_locate_job_file(db_path, std::nullopt, job_id);
    // The kind is checked so that the library file just saved is not the one removed. A failed
    // removal does not fail the download.
    if (held && held->kind == NbFileLocation::Kind::Pending) {
      std::error_code ignored;
      fs::remove(held->path, ignored);
    }
  }
  // A path may hold bytes that are not UTF-8, so the returned text can differ from the name on
  // disk.
  return sanitize_utf8(saved.string());
}

std::expected<std::string, std::string> nb_cloud_save(Guarded<catalog::DbState>& db,
                                                      std::string_view job_id,
                                                      std::string_view what,
                                                      const std::string& dest, const OwnFiles& own,
                                                      const StopFlag* stop) {
  // Only fixed words reach the URL: "vocals" becomes "stems/vocals", and an unknown value is
  // refused before the key is read or a request is made.
  std::string kind;
  if (what == "zip") {
    kind = "download";
  } else if (what == "video") {
    kind = "video";
  } else if (what == "music" || what == "vocals" || what == "harmony") {
    kind = fmt::format("stems/{}", what);
  } else {
    return std::unexpected(fmt::format("Unknown download: {}", echoed(what)));
  }
  if (auto allowed = check_write_destination(own, dest); !allowed)
    return std::unexpected(std::move(allowed.error()));
  auto key = nb_api_key(db);
  if (!key) return std::unexpected(key.error());
  auto segment = nb_path_segment(job_id);
  if (!segment) return std::unexpected(segment.error());

  auto body = fetch_result(
      *key, "/api/jobs/" + *segment + "/" + kind,
      [](std::uint16_t status, std::string_view text) {
        std::string message = "download failed";
        // Parses without exceptions: empty or non-JSON text yields a discarded value, which is not
        // an object, so the default message remains.
        const auto parsed = Json::parse(text, nullptr, false);
        if (parsed.is_object()) {
          const auto it = parsed.find("error");
          if (it != parsed.end() && it->is_string()) message = it->get<std::string>();
        }
        return fmt::format("{} (HTTP {})", message, http::status_display(status));
      },
      stop);
  if (!body) return std::unexpected(body.error());
  // A stop that arrives after the transfer still leaves `dest` as it was.
  if (stop_requested(stop)) return std::unexpected(std::string(kStoppedText));
  // Through a temporary file beside `dest`: a failed write leaves the file that was there.
  if (auto written = replace_file_from_exclusive_temp(dest, *body); !written)
    return std::unexpected(
        fmt::format("Could not save {}: {}", echoed(dest), written.error().message()));
  return dest;
}

}  // namespace orv::stems
