/*
 * Brings the last session back at start-up, or puts its file out of the way and starts fresh.
 * Control runs from restore_session to read_session_file, which judges the file without touching
 * it, and on a refusal to quarantine_session_file, which tries a move and then a copy. The
 * migration functions work on the same path, so they have to run before restore_session for a
 * legacy file to be found. Moves and quarantine copies refuse to replace an existing file, so a
 * name that is taken is an ordinary outcome handled here.
 */
#include "show/session_restore.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/files.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "rotation/turns.hpp"
#include "show/pending_requests.hpp"
#include "show/session_document.hpp"
#include "show/session_file.hpp"

namespace orv::show {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSessionLog = "session";
constexpr int kMaxQuarantineNames = 1000;

// Looks at the name itself without following a link, so a dangling link counts as taken. A lookup
// that fails for a reason other than absence also answers true, which keeps callers from treating
// an unknown path as free.
bool exists_at(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
}

std::string errno_text(int err) {
  return std::error_code(err, std::generic_category()).message();
}

// Copies `from` to a new file `to`; fails with EEXIST when `to` exists, never replacing it. A
// copy that fails half-way is removed.
std::expected<void, std::pair<int, std::string>> copy_no_replace(const fs::path& from,
                                                                 const fs::path& to) {
  auto bytes = read_file(from);
  // A code other than EEXIST makes copy_aside stop, which fits here: a source that can't be read
  // would fail under the next name too.
  if (!bytes) return std::unexpected(std::pair{EIO, bytes.error()});
  const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Taken before the message is built, because the string work may change errno.
    const int err = errno;
    return std::unexpected(std::pair{err, "cannot create " + to.string() + ": " + errno_text(err)});
  }
  const char* p = bytes->data();
  std::size_t left = bytes->size();
  int err = 0;
  while (left > 0) {
    // A write may take fewer bytes than asked: if 4 of 10 go through, p advances by 4 and left
    // becomes 6. A result of 0 becomes EIO below, so the loop can't spin without progress.
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // A flush or close failure also fails the copy, since written data may not have reached the disk
  // until then. The first error is the one kept for the message.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(to.c_str());
    return std::unexpected(std::pair{err, "cannot write " + to.string() + ": " + errno_text(err)});
  }
  return {};
}

// The first try has no number: with stamp S, n = 1 gives "session_state.corrupt-S.json" and n = 3
// gives "session_state.corrupt-S-3.json". The file stays in the session file's own folder, so a
// move needs no copy across file systems.
fs::path quarantine_candidate(const fs::path& session_path, const std::string& stamp, int n) {
  std::string name = "session_state.corrupt-" + stamp;
  if (n > 1) name += "-" + std::to_string(n);
  name += ".json";
  return session_path.parent_path() / name;
}

// Moves the file to the first free quarantine name.
std::expected<fs::path, std::string> move_aside(const fs::path& session_path,
                                                const std::string& stamp) {
  std::string last_error = "no free quarantine name";
  for (int n = 1; n <= kMaxQuarantineNames; ++n) {
    const fs::path target = quarantine_candidate(session_path, stamp, n);
    if (exists_at(target)) continue;
    auto moved = rename_no_replace(session_path, target);
    if (moved) return target;
    // If the target is still absent, the name was not the problem, and another name would not
    // help.
    if (!exists_at(target)) return std::unexpected(moved.error());
    last_error = moved.error();  // taken meanwhile: try the next name
  }
  return std::unexpected(last_error);
}

// Needs no check for a free name beforehand: the exclusive create in copy_no_replace reports a
// taken name as EEXIST, and only that moves on to the next number.
std::expected<fs::path, std::string> copy_aside(const fs::path& session_path,
                                                const std::string& stamp) {
  for (int n = 1; n <= kMaxQuarantineNames; ++n) {
    const fs::path target = quarantine_candidate(session_path, stamp, n);
    auto copied = copy_no_replace(session_path, target);
    if (copied) return target;
    if (copied.error().first != EEXIST) return std::unexpected(copied.error().second);
  }
  return std::unexpected("no free quarantine name");
}

}  // namespace

// An existing target ends the attempt at once with the rename's error and leaves both files alone.
// With the target absent, any rename failure leads to the copy, whatever its cause.
bool migrate_legacy_file(const fs::path& from, const fs::path& to) {
  auto moved = rename_no_replace(from, to);
  std::string error = moved ? std::string{} : moved.error();
  if (!moved && !exists_at(to)) {
    // Another file system: copy under a temporary name, then put it in place without
    // replacing anything.
    fs::path tmp = to;
    // The temporary name is in the target's folder, so the final rename stays within one file
    // system and the target never shows up half-written.
    tmp += ".migrating";
    std::error_code ec;
    fs::copy_file(from, tmp, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      error = ec.message();
    } else if (auto placed = rename_no_replace(tmp, to); !placed) {
      error = placed.error();
    } else {
      // The source goes only after the copy is in place. A failed delete does not undo the
      // success; the next start finds the target and leaves the old source alone.
      fs::remove(from, ec);
      moved = {};
    }
    // Clears what a failed copy or placement left behind; after a successful rename there is
    // nothing at this name.
    fs::remove(tmp, ec);
  }
  if (moved) {
    logf(kSessionLog, "Migrated {} -> {}", from.string(), to.string());
    return true;
  }
  logf(kSessionLog, "Could not migrate {} -> {} ({}); leaving it in place", from.string(),
       to.string(), error);
  return false;
}

void migrate_legacy_session_file(const fs::path& data_dir, const fs::path& working_dir) {
  std::error_code ec;
  // When the two folders can't be compared, the answer is false and the checks below decide.
  if (fs::equivalent(data_dir, working_dir, ec)) return;
  const fs::path target = data_dir / kSessionFileName;
  if (exists_at(target)) return;
  const fs::path source = working_dir / kSessionFileName;
  if (!fs::is_regular_file(source, ec)) return;
  migrate_legacy_file(source, target);
}

QuarantineResult quarantine_session_file(const fs::path& session_path, std::string_view reason,
                                         const Clock& clock) {
  // Formatted once, so the move and the copy fallback try the same series of names.
  const std::string stamp = format_utc(clock.now(), "%Y%m%d-%H%M%S");
  QuarantineResult result;
  auto saved = move_aside(session_path, stamp);
  if (!saved) {
    const std::string move_error = saved.error();
    // The refused file must survive the first autosave, so keep a copy under the name.
    saved = copy_aside(session_path, stamp);
    if (saved) {
      logf(kSessionLog, "Could not move bad session_state.json aside ({}); copied it to {}",
           move_error, saved->string());
    } else {
      logf(kSessionLog, "Could not quarantine bad session_state.json: {}", move_error);
      result.note = fmt::format("{} A fresh show started.", reason);
      // Asked again rather than assumed, because the file may have vanished while both attempts
      // failed; an absent file needs no hold. After a successful copy this stays false although
      // the original is still at the path, since it may then be overwritten.
      result.left_in_place = exists_at(session_path);
      return result;
    }
  }
  result.note = fmt::format(
      "{} Your last show could not be restored — the old file was saved as {} and a fresh show "
      "started.",
      reason, saved->string());
  result.saved_as = *saved;
  return result;
}

// Checks run from the bytes upwards: readable, valid UTF-8, parsed, schema in range, names. The
// schema is only known after parsing, and both bounds are inclusive, so kOldestSessionSchema and
// kSessionSchema themselves are accepted.
std::expected<PersistedShowState, SessionRefusal> read_session_file(const fs::path& session_path) {
  constexpr std::string_view kUnreadable = "Your previous session file was unreadable.";
  auto unreadable = [&](std::string detail) {
    return std::unexpected(SessionRefusal{"Ignoring unreadable session_state.json: " + detail,
                                          std::string(kUnreadable), detail});
  };
  auto text = read_file(session_path);
  if (!text) return unreadable(text.error());
  if (!is_valid_utf8(*text)) return unreadable("stream did not contain valid UTF-8");
  auto state = parse_session(*text);
  if (!state) return unreadable(state.error().text());
  const std::uint32_t schema = state->schema_version;
  if (schema > kSessionSchema) {
    return std::unexpected(SessionRefusal{
        fmt::format("Ignoring session_state.json with newer schema {} (this build understands "
                    "{}) — was the app downgraded?",
                    schema, kSessionSchema),
        fmt::format("Your previous session was saved by a newer version of Orvella (schema {}, "
                    "this build understands {}).",
                    schema, kSessionSchema),
        fmt::format("saved by a newer Orvella: schema {}, this build understands {}", schema,
                    kSessionSchema)});
  }
  if (schema < kOldestSessionSchema) {
    return std::unexpected(SessionRefusal{
        fmt::format(
            "Ignoring rounds-era session_state.json (schema {}) — the Line rotation starts fresh",
            schema),
        "Your previous session used the old rounds-based rotation, which this version can't "
        "convert.",
        fmt::format("the old rounds-based format, schema {}", schema)});
  }
  bool control_in_name = false;
  // The flag is combined with its old value, so a clean name visited later can't clear an earlier
  // hit. One bad name refuses the whole file.
  rotation::for_each_entry(state->show.line, [&](const rotation::LineEntry& e) {
    control_in_name = control_in_name || has_control_character(e.name);
  });
  if (control_in_name) {
    return std::unexpected(SessionRefusal{
        "Ignoring session_state.json: a singer name holds control characters",
        "Your previous session holds a singer name with control characters, which this version "
        "refuses.",
        "a singer name holds control characters"});
  }
  return std::move(*state);
}

// A refusal returns before any field is filled from the file, so the caller gets either the
// complete restored state or a fresh show with a note, never a mixture.
RestoredSession restore_session(const fs::path& session_path, const Clock& clock) {
  RestoredSession restored;
  if (!exists_at(session_path)) return restored;

  auto state = read_session_file(session_path);
  if (!state) {
    log_line(kSessionLog, state.error().log);
    QuarantineResult q = quarantine_session_file(session_path, state.error().reason, clock);
    restored.recovery_note = std::move(q.note);
    restored.refused_file_in_place = q.left_in_place;
    return restored;
  }

  restored.show = std::move(state->show);
  restored.song_files = std::move(state->song_files);
  restored.pending_requests = std::move(state->pending_requests);
  restored.resumable_turn = std::move(state->resumable_turn);
  restored.deck_paths = std::move(state->deck_paths);

  rotation::Line& line = restored.show.line;
  sync_incoming_reservations(line, restored.pending_requests);
  // No turn is being performed right after a start, so an interrupted one goes back to the line.
  // What is needed to resume it travels separately in resumable_turn.
  if (line.in_progress) (void)rotation::return_turn(line);
  restored.show.current_applause = 0;
  return restored;
}

}  // namespace orv::show
