#pragma once
// Paths of the karaoke library as the catalog stores them, and the file-name pieces the scanner
// decides by.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::library {

namespace fs = std::filesystem;

// The path as UTF-8 text, ill-formed bytes replaced by U+FFFD.
std::string path_text(const fs::path& path);

// The normal components of a path: repeated separators and "." pieces dropped, ".." kept, a
// leading root kept as "/". Two paths name the same place component by component when these
// are equal.
std::vector<std::string> path_components(const fs::path& path);
// True when `path` equals `base` or lies below it, compared component by component.
bool path_starts_with(const fs::path& path, const fs::path& base);

// The catalog's form of a library file: the path with the library folder stripped from its
// front (component by component), or the whole path when it does not lie under the folder, as
// UTF-8 text with '/' between components. Only the platform's own separator is rewritten; on
// Linux a backslash is an ordinary file-name character.
std::string relative_library_path(const fs::path& library_root, const fs::path& path);

// relative_library_path for the many files of one library folder: the folder is split once.
class LibraryRoot {
 public:
  explicit LibraryRoot(const fs::path& root);
  // `path` in the platform's encoding, as fs::path::native() holds it.
  std::string relative(std::string_view path) const;

 private:
  std::vector<std::string> parts_;
};

// The text after the last '.' of the last component, as it stands; none for a name without a
// dot, a name whose only dot is its first character, "..", or an extension that is not valid
// UTF-8.
std::optional<std::string> file_extension(const fs::path& path);
// The extension lower-cased (ASCII), or "" when there is none.
std::string lower_extension(const fs::path& path);

// The path with its extension replaced (or appended when it has none).
fs::path with_extension(const fs::path& path, std::string_view extension);

// Karaoke media kinds a scan takes: mp3, mp4, mkv, avi and zip (lower-cased extension).
bool is_karaoke_media_extension(std::string_view lower_ext);
// lower_extension of a file name (a last component) when it is one of those kinds, else "".
std::string_view media_extension_of(std::string_view file_name);

}  // namespace orv::library
