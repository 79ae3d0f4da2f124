/*
 * Turns file paths into the text the catalog stores and picks out file extensions. Components
 * splits a path into pieces, and path_components, path_starts_with and LibraryRoot build on it, so
 * they agree on what counts as the same path. Comparison works on the raw bytes; ill-formed UTF-8
 * is replaced only in the text handed out.
 */
#include "library/library_paths.hpp"

#include <algorithm>

#include "core/ascii.hpp"
#include "core/text.hpp"

namespace orv::library {

namespace {

// Walks the normal components of a path (see path_components) as views into its text.
class Components {
 public:
  // Keeps a view only: the text must outlive this object and the pieces it returns.
  explicit Components(std::string_view s) : s_(s) {}

  bool next(std::string_view& piece) {
    // Any run of leading slashes gives a single "/" piece; afterwards i_ is past 0, so this branch
    // runs once.
    if (i_ == 0 && !s_.empty() && s_[0] == '/') {
      while (i_ < s_.size() && s_[i_] == '/') ++i_;
      piece = "/";
      first_ = false;
      return true;
    }
    // "./a//./b/" yields ".", "a" and "b": the first dot is at the start, the second is skipped,
    // and the trailing slash adds nothing.
    while (i_ < s_.size()) {
      std::size_t end = s_.find('/', i_);
      if (end == std::string_view::npos) end = s_.size();
      const std::string_view p = s_.substr(i_, end - i_);
      const bool at_start = i_ == 0;
      i_ = end;
      while (i_ < s_.size() && s_[i_] == '/') ++i_;
      // A leading "." stays (it anchors a relative path); interior ones mean nothing.
      if (!p.empty() && (p != "." || (first_ && at_start))) {
        first_ = false;
        piece = p;
        return true;
      }
    }
    return false;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
  bool first_ = true;
};

std::string utf8_text(std::string text) {
  if (is_valid_utf8(text)) return text;
  return sanitize_utf8(text);
}

}  // namespace

std::string path_text(const fs::path& path) {
  return utf8_text(path.native());
}

std::vector<std::string> path_components(const fs::path& path) {
  std::vector<std::string> out;
  Components parts(path.native());
  for (std::string_view piece; parts.next(piece);) out.emplace_back(piece);
  return out;
}

bool path_starts_with(const fs::path& path, const fs::path& base) {
  const auto p = path_components(path);
  const auto b = path_components(base);
  // Needed before std::equal, which reads as many pieces from `p` as `b` has.
  if (b.size() > p.size()) return false;
  return std::equal(b.begin(), b.end(), p.begin());
}

LibraryRoot::LibraryRoot(const fs::path& root) : parts_(path_components(root)) {}

std::string LibraryRoot::relative(std::string_view path) const {
  Components parts(path);
  std::string_view piece;
  for (const auto& want : parts_) {
    // With the root "/m/lib", "/m/lib//a/b.mp3" becomes "a/b.mp3", while "/m/library/x.mp3"
    // differs at the second name and is returned whole. The root itself gives an empty text.
    if (!parts.next(piece) || piece != want) return utf8_text(std::string(path));
  }
  std::string text;
  while (parts.next(piece)) {
    if (!text.empty()) text.push_back('/');
    text.append(piece);
  }
  text = utf8_text(std::move(text));
  if constexpr (fs::path::preferred_separator != '/') {
    std::replace(text.begin(), text.end(), static_cast<char>(fs::path::preferred_separator), '/');
  }
  return text;
}

std::string relative_library_path(const fs::path& library_root, const fs::path& path) {
  return LibraryRoot(library_root).relative(path.native());
}

std::optional<std::string> file_extension(const fs::path& path) {
  const std::string name = path.filename().native();
  if (name.empty() || name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  // "a.tar.gz" gives "gz", and "song." gives an empty extension, which is not the same as none.
  std::string ext = name.substr(dot + 1);
  if (!is_valid_utf8(ext)) return std::nullopt;
  return ext;
}

std::string lower_extension(const fs::path& path) {
  auto ext = file_extension(path);
  // Here a missing extension and an empty one become the same "".
  if (!ext) return {};
  return ascii_lower(*ext);
}

fs::path with_extension(const fs::path& path, std::string_view extension) {
  fs::path out = path;
  // Only the last extension changes, and the dot is added if the argument lacks it: "a.b.mp3" with
  // "cdg" becomes "a.b.cdg".
  out.replace_extension(fs::path(std::string(extension)));
  return out;
}

std::string_view media_extension_of(std::string_view file_name) {
  if (file_name.empty() || file_name == "..") return {};
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  const std::string_view ext = file_name.substr(dot + 1);
  if (ext.size() != 3) return {};
  for (std::string_view kind : {"mp3", "mp4", "mkv", "avi", "zip"}) {
    // Returns the literal, not a piece of `file_name`, so the result is lower-case and stays valid
    // after the name is gone.
    if (ascii_iequals(ext, kind)) return kind;
  }
  return {};
}

// Compares exactly, so "MP3" is refused. Keep this list in step with the one in
// media_extension_of.
bool is_karaoke_media_extension(std::string_view e) {
  return e == "mp3" || e == "mp4" || e == "mkv" || e == "avi" || e == "zip";
}

}  // namespace orv::library
