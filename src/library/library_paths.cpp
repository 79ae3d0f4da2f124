#include "library/library_paths.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace orv::library {

std::string path_text(const fs::path& path) {
  return sanitize_utf8(path.native());
}

std::vector<std::string> path_components(const fs::path& path) {
  const std::string& s = path.native();
  std::vector<std::string> out;
  std::size_t i = 0;
  if (!s.empty() && s[0] == '/') {
    out.emplace_back("/");
    while (i < s.size() && s[i] == '/') ++i;
  }
  while (i < s.size()) {
    std::size_t end = s.find('/', i);
    if (end == std::string::npos) end = s.size();
    std::string_view piece(s.data() + i, end - i);
    // A leading "." stays (it anchors a relative path); interior ones mean nothing.
    if (!piece.empty() && (piece != "." || (out.empty() && i == 0))) out.emplace_back(piece);
    i = end;
    while (i < s.size() && s[i] == '/') ++i;
  }
  return out;
}

bool path_starts_with(const fs::path& path, const fs::path& base) {
  const auto p = path_components(path);
  const auto b = path_components(base);
  if (b.size() > p.size()) return false;
  return std::equal(b.begin(), b.end(), p.begin());
}

std::string relative_library_path(const fs::path& library_root, const fs::path& path) {
  const auto p = path_components(path);
  const auto b = path_components(library_root);
  std::string text;
  if (b.size() <= p.size() && std::equal(b.begin(), b.end(), p.begin())) {
    for (std::size_t i = b.size(); i < p.size(); ++i) {
      if (!text.empty()) text.push_back('/');
      text.append(p[i]);
    }
    text = sanitize_utf8(text);
  } else {
    text = path_text(path);
  }
  if constexpr (fs::path::preferred_separator != '/') {
    std::replace(text.begin(), text.end(), static_cast<char>(fs::path::preferred_separator), '/');
  }
  return text;
}

std::optional<std::string> file_extension(const fs::path& path) {
  const std::string name = path.filename().native();
  if (name.empty() || name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  if (!is_valid_utf8(ext)) return std::nullopt;
  return ext;
}

std::string lower_extension(const fs::path& path) {
  auto ext = file_extension(path);
  if (!ext) return {};
  for (char& c : *ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return *ext;
}

fs::path with_extension(const fs::path& path, std::string_view extension) {
  fs::path out = path;
  out.replace_extension(fs::path(std::string(extension)));
  return out;
}

bool is_karaoke_media_extension(std::string_view e) {
  return e == "mp3" || e == "mp4" || e == "mkv" || e == "avi" || e == "zip";
}

}  // namespace orv::library
