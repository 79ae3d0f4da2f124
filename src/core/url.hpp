#pragma once
// Percent-coding of URL parts (paths, query values, form data).
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orv {

// Escapes every byte outside the URL's unreserved set (A-Z a-z 0-9 - . _ ~) as "%XX" with
// upper-case hex digits: a value made safe to stand as one path segment or one query value.
std::string percent_encode(std::string_view text);

// Decodes "%XX" escapes (either case of hex digit); "+" stays "+". None when an escape is
// malformed ("%zz", a truncated "%4", a lone "%").
std::optional<std::string> percent_decode(std::string_view text);

// Decodes "%XX" escapes, keeping a malformed one as written. With `plus_as_space`, "+" reads as a
// space, as in form data.
std::string percent_decode_lenient(std::string_view text, bool plus_as_space = false);

// An id (a job id, a recording id) as one encoded path segment. An empty id, "." and ".." are
// refused: they would name the parent or the collection instead of the item.
// Error: "invalid id for a URL path: \"{}\"".
std::expected<std::string, std::string> id_path_segment(std::string_view id);

}  // namespace orv
