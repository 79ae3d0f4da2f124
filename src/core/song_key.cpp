#include "core/song_key.hpp"

#include "core/text.hpp"

namespace orv {
namespace {

std::string key_text(std::string_view artist, std::string_view title) {
  // Each part is trimmed before it is lower-cased and folded by itself, so white space beside
  // the separator never reaches the key.
  std::string text = name_key(artist);
  text.append(" - ");
  text.append(name_key(title));
  return text;
}

}  // namespace

Uuid song_key_uuid(std::string_view artist, std::string_view title) {
  return Uuid::v5(Uuid::namespace_oid(), key_text(artist, title));
}

std::string song_key(std::string_view artist, std::string_view title) {
  return song_key_uuid(artist, title).str();
}

}  // namespace orv
