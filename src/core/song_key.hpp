#pragma once
// The song key: a version-5 UUID (OID namespace) of "{artist} - {title}", each part trimmed of
// Unicode white space and lower-cased by itself. Stable across machines and runs.
#include <string>
#include <string_view>

#include "core/uuid.hpp"

namespace orv {

std::string song_key(std::string_view artist, std::string_view title);
Uuid song_key_uuid(std::string_view artist, std::string_view title);

}  // namespace orv
