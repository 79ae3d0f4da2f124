#pragma once
// Pieces of URLs built from outside text: one path segment, and an id placed into a path.
#include <expected>
#include <string>
#include <string_view>

namespace orv {

// Percent-encodes every byte but the unreserved characters (letters, digits, "-._~"), as
// upper-case "%XX", so the text stays one path segment (or one query value) whatever it holds.
std::string encode_path_segment(std::string_view text);

// An id (a job id, a recording id) as one encoded path segment. An empty id, "." and ".." are
// refused: they would name the parent or the collection instead of the item.
// Error: "invalid id for a URL path: \"{}\"".
std::expected<std::string, std::string> id_path_segment(std::string_view id);

}  // namespace orv
