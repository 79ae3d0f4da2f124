#include "core/write_destination.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "core/text.hpp"

namespace orv {

namespace fs = std::filesystem;

namespace {

// Absolute, with "." and ".." gone and every link of the part that exists followed.
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) abs = p;
  fs::path out = fs::weakly_canonical(abs, ec);
  return ec ? abs.lexically_normal() : out;
}

bool inside(const fs::path& resolved_path, const fs::path& resolved_folder) {
  const fs::path rel = resolved_path.lexically_relative(resolved_folder);
  if (rel.empty()) return false;
  const auto first = rel.begin();
  return first == rel.end() || *first != "..";
}

struct Identity {
  dev_t dev;
  ino_t ino;
  nlink_t links;
  bool regular;
};

std::optional<Identity> identity_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return Identity{st.st_dev, st.st_ino, st.st_nlink, S_ISREG(st.st_mode)};
}

bool same(const Identity& a, const Identity& b) {
  return a.dev == b.dev && a.ino == b.ino;
}

// A second name of a file inside `folder`: looked for only for a file with more than one name.
bool linked_inside(const Identity& id, const fs::path& folder) {
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return false;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    if (auto other = identity_of(it->path()); other && same(*other, id)) return true;
  }
  return false;
}

std::string refusal(const fs::path& dest, std::string_view why) {
  return fmt::format("Refusing to write to {}: {}", echoed(dest.string()), why);
}

// The reason a destination that exists is not one to write over; none for a regular file.
std::optional<std::string_view> wrong_kind(mode_t mode) {
  if (S_ISREG(mode)) return std::nullopt;
  if (S_ISLNK(mode)) return "it is a symbolic link, not a file";
  if (S_ISDIR(mode)) return "it is a folder, not a file";
  if (S_ISFIFO(mode)) return "it is a named pipe (FIFO), not a file";
  if (S_ISSOCK(mode)) return "it is a socket, not a file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a file";
  return "it is not a regular file";
}

}  // namespace

OwnFiles::OwnFiles(std::vector<fs::path> files, std::vector<fs::path> folders)
    : files_(std::move(files)), folders_(std::move(folders)) {}

void OwnFiles::add_file(fs::path file) {
  files_.push_back(std::move(file));
}

void OwnFiles::add_folder(fs::path folder) {
  folders_.push_back(std::move(folder));
}

bool OwnFiles::holds(const fs::path& path) const {
  // By name, once both sides are resolved (so "..", a link on the way and a symbolic link to
  // the file itself all come to the same name).
  const fs::path named = resolved(path);
  for (const auto& file : files_)
    if (named == resolved(file)) return true;
  for (const auto& folder : folders_)
    if (inside(named, resolved(folder))) return true;

  // By identity: a hard link is a second name of the same file.
  const auto id = identity_of(path);
  if (!id) return false;
  for (const auto& file : files_)
    if (auto other = identity_of(file); other && same(*other, *id)) return true;
  if (id->regular && id->links > 1)
    for (const auto& folder : folders_)
      if (linked_inside(*id, folder)) return true;
  return false;
}

std::expected<void, std::string> check_write_destination(const OwnFiles& own,
                                                         const fs::path& dest) {
  if (dest.empty()) return std::unexpected(std::string("Refusing to write: no file was named"));
  if (!dest.is_absolute())
    return std::unexpected(refusal(dest, "it is a relative path; give the full path of the file"));
  if (own.holds(dest))
    return std::unexpected(fmt::format(fmt::runtime(kOwnDataRefusal), dest.string()));
  struct stat st {};
  if (::lstat(dest.c_str(), &st) == 0) {
    if (auto why = wrong_kind(st.st_mode)) return std::unexpected(refusal(dest, *why));
  }
  // Anything else (no such folder, no permission) is for the write itself to report.
  return {};
}

std::expected<void, std::string> check_write_folder(const OwnFiles& own, const fs::path& folder) {
  if (folder.empty()) return std::unexpected(std::string("Refusing to write: no folder was named"));
  if (!folder.is_absolute())
    return std::unexpected(
        refusal(folder, "it is a relative path; give the full path of the folder"));
  if (own.holds(folder))
    return std::unexpected(
        fmt::format("Refusing to write into Orvella's own data folder: {}", folder.string()));
  return {};
}

}  // namespace orv
