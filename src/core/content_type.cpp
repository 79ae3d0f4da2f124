/*
 * Looks up a file's extension in a fixed table, going by the name alone: the file is never opened
 * and need not exist.
 */
#include "core/content_type.hpp"

#include <string>

#include "core/ascii.hpp"

namespace orv {

std::string_view content_type_for(const std::filesystem::path& file) {
  struct Entry {
    std::string_view ext, type;
  };
  // Extensions here need their dot and lower case, as the lookup compares them exactly with a
  // lowered one. The returned views point at string literals, so they stay valid for good.
  static constexpr Entry kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
      {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},
      {".ogg", "audio/ogg"},
      {".mp4", "video/mp4"},
  };
  // Only the last extension counts: "app.min.JS" gives ".js", while "README" gives an empty
  // string, matches no entry and falls to the default.
  const std::string ext = ascii_lower(file.extension().string());
  for (const auto& e : kTypes)
    if (e.ext == ext) return e.type;
  return "application/octet-stream";
}

}  // namespace orv
