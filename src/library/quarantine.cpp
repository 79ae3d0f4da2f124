/*
 * Moves library files into a tree that mirrors their relative paths, refusing whatever would reach
 * beyond the library. quarantine_files vets each path as text, then by its resolved links, and
 * hands the survivors to move_into_quarantine. That function checks containment again, since the
 * loose-file clean-up calls it directly. The move itself is a rename that never replaces; when the
 * rename fails, the file is copied to a newly created one and the source is deleted last.
 */
#include "library/quarantine.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "core/files.hpp"
#include "core/regular_file.hpp"
#include "library/library_paths.hpp"

namespace orv::library {
namespace {

// Joins the half-open range [from, to). With the parts "/", "music", "a.mp3", the range 1 to 3
// gives the relative path "music/a.mp3"; starting at 0 keeps it absolute. An empty range gives an
// empty path.
fs::path join_components(const std::vector<std::string>& parts, std::size_t from, std::size_t to) {
  fs::path out;
  for (std::size_t i = from; i < to; ++i) out /= parts[i];
  return out;
}

std::string system_text(int err) {
  return std::error_code(err, std::generic_category()).message();
}

// Copies `from` to a new file `to` (never an existing one). On failure nothing is left at `to`.
std::expected<void, std::string> copy_new_file(const fs::path& from, const fs::path& to) {
  // Only a regular file (core/regular_file.hpp): a FIFO or a device would never end the copy.
  auto source = open_regular_file(from);
  if (!source) return std::unexpected(source.error().message());
  // Ownership of the descriptor passes to this function, so every way out below has to close it.
  const int in = source->fd.release();
  const struct stat st = source->st;
  // O_EXCL makes the open fail when anything, even a link, has the name. That is also why the
  // unlink after an error can only hit the file created here. The mask keeps the permission bits
  // and drops set-user-ID and the like.
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    const int err = errno;
    ::close(in);
    return std::unexpected(system_text(err));
  }
  int err = 0;
  char buf[1 << 16];
  while (true) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (n == 0) break;
    // A write may take fewer bytes than asked. With n = 65536 and a first write of 40000, the next
    // one starts at buf + 40000 and asks for 25536.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        err = errno;
        break;
      }
      done += w;
    }
    if (err != 0) break;
  }
  // The caller deletes the source as soon as this succeeds, so the data is flushed to the device
  // first.
  if (err == 0 && ::fsync(out) != 0) err = errno;
  // Closing can report a write error that was delayed until now; an earlier error takes
  // precedence, being nearer the cause.
  if (::close(out) != 0 && err == 0) err = errno;
  ::close(in);
  if (err != 0) {
    ::unlink(to.c_str());
    return std::unexpected(system_text(err));
  }
  return {};
}

bool has_parent_component(const fs::path& p) {
  for (const auto& c : path_components(p)) {
    if (c == "..") return true;
  }
  return false;
}

// The path with every link of its folders resolved (a missing tail kept as written).
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : out;
}

// True when `file` stays inside `library` once the links of its folders are followed; the file
// itself may be a link (moving a link moves the link, never what it points at).
bool really_inside(const fs::path& file, const fs::path& library) {
  // The library is resolved as well, because it may itself be reached through a link and the two
  // paths would then share no prefix.
  const fs::path lib = resolved(library);
  const fs::path parent = resolved(file.parent_path());
  return path_starts_with(parent, lib);
}

// Why a relative path from the interface is refused, or none when it is acceptable.
std::optional<std::string_view> relative_path_fault(std::string_view rel) {
  if (rel.empty()) return kEmptyPathPart;
  // Tested before the split, since the leading slash of "/a" would otherwise count as an empty
  // part and give the less fitting text.
  if (fs::path(std::string(rel)).is_absolute()) return kAbsolutePath;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = rel.find('/', start);
    const std::string_view part = rel.substr(start, slash - start);
    // "a//b" fails on its middle part and "a/" on its last one, which is empty.
    if (part.empty() || part == "." || part == "..") return kEmptyPathPart;
    if (slash == std::string_view::npos) return std::nullopt;
    start = slash + 1;
  }
}

}  // namespace

// "/media/Karaoke" gives "/media/Karaoke - Quarantine". A library that is "/" or has no components
// has no place beside it, so the folder goes inside. A last part of "." or ".." is no usable name
// and is replaced by "Library".
fs::path quarantine_root(const fs::path& library) {
  const auto parts = path_components(library);
  if (parts.empty() || (parts.size() == 1 && parts[0] == "/")) {
    return library / std::string(kInsideQuarantineName);
  }
  const std::string& last = parts.back();
  const std::string name = (last == ".." || last == ".") ? "Library" : path_text(last);
  return join_components(parts, 0, parts.size() - 1) / (name + " - Quarantine");
}

fs::path quarantine_folder(const fs::path& library, std::string_view reason) {
  return quarantine_root(library) / std::string(reason);
}

bool in_own_quarantine(const fs::path& library, const fs::path& path) {
  return path_starts_with(path, library / std::string(kInsideQuarantineName));
}

std::expected<fs::path, std::string> move_into_quarantine(const fs::path& file,
                                                          const fs::path& library,
                                                          const fs::path& reason_folder) {
  const auto f = path_components(file);
  const auto r = path_components(library);
  // Compares whole components, so "/m/K2/x.mp3" is not taken to be inside "/m/K" as a string
  // prefix would suggest. The size test comes first: it refuses the library folder itself and
  // keeps std::equal within f. A ".." in the tail would pass the prefix test and still climb out,
  // hence the separate check.
  if (f.size() <= r.size() || !std::equal(r.begin(), r.end(), f.begin()) ||
      has_parent_component(join_components(f, r.size(), f.size())) ||
      !really_inside(file, library)) {
    return std::unexpected("\"" + path_text(file) + "\" is not inside the library folder");
  }
  // For the library "/m/K" (three components) and the file "/m/K/a/b.mp3" (five), components 3 and
  // 4 give "a/b.mp3" under the reason folder.
  const fs::path dest = reason_folder / join_components(f, r.size(), f.size());
  std::error_code ec;
  fs::create_directories(dest.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  // Gives the clear message for the usual clash. A destination that appears after this point is
  // still not overwritten, as neither the rename nor the copy replaces a file.
  if (fs::exists(fs::symlink_status(dest, ec))) {
    return std::unexpected("\"" + path_text(dest) + "\" already exists in quarantine");
  }
  if (rename_no_replace(file, dest)) return dest;
  // Another volume (or a file system without renames): copy, then remove the source.
  if (auto copied = copy_new_file(file, dest); !copied) return std::unexpected(copied.error());
  if (::unlink(file.c_str()) != 0) return std::unexpected(system_text(errno));
  return dest;
}

void to_json(nlohmann::ordered_json& j, const QuarantineOutcome& o) {
  j = nlohmann::ordered_json::object();
  j["moved"] = o.moved;
  j["skipped"] = o.skipped;
}

// Every path ends in one of the two lists. A path given twice is moved the first time and then
// reported as no longer on disk.
QuarantineOutcome quarantine_files(const fs::path& library,
                                   const std::vector<std::string>& relative_paths,
                                   std::string_view reason) {
  const fs::path folder = quarantine_folder(library, reason);
  QuarantineOutcome out;
  for (const auto& rel : relative_paths) {
    // The text is checked before the disk is touched; with "." and ".." ruled out, the component
    // comparison with the quarantine folder below can be relied on.
    if (auto fault = relative_path_fault(rel)) {
      out.skipped.push_back(rel + " — " + std::string(*fault));
      continue;
    }
    const fs::path p(rel);
    if (!really_inside(library / p, library)) {
      out.skipped.push_back(rel + " — " + std::string(kOutsidePath));
      continue;
    }
    if (in_own_quarantine(library, library / p)) {
      out.skipped.push_back(rel + " — " + std::string(kAlreadyQuarantined));
      continue;
    }
    const fs::path file = library / p;
    std::error_code ec;
    // Follows links, so a link whose target is gone is reported as missing.
    if (!fs::exists(fs::status(file, ec))) {
      out.skipped.push_back(rel + " — no longer on disk");
      continue;
    }
    if (auto moved = move_into_quarantine(file, library, folder)) {
      out.moved.push_back(rel);
    } else {
      out.skipped.push_back(rel + " — " + moved.error());
    }
  }
  return out;
}

}  // namespace orv::library
