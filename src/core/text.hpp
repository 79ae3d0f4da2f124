#pragma once
// Unicode text helpers shared by every area (ICU underneath). The trimming and lower-casing
// helpers read ill-formed UTF-8 as U+FFFD (one per maximal subpart): trimming stops at it and
// keeps its bytes, lower-casing writes U+FFFD in its place. Pure ASCII text never reaches ICU.
#include <string>
#include <string_view>

namespace orv {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);
// Replaces every ill-formed UTF-8 sequence with U+FFFD (maximal subparts, as the Unicode standard
// recommends); well-formed text comes back unchanged.
std::string sanitize_utf8(std::string_view text);
// Removes leading and trailing characters with the Unicode White_Space property.
std::string_view trim_unicode(std::string_view text);
// Unicode default full lower-case mapping, no locale tailoring (Final_Sigma handled).
std::string lower_unicode(std::string_view text);
// Stage-name key: trimmed of Unicode white space, then lower-cased by the full Unicode mapping.
std::string name_key(std::string_view name);

// A value from outside as an error text shows it: its first kEchoedChars characters, then "…"
// when there is more, so that a text which echoes what it was given stays readable however long
// the input was. Characters are UTF-8 sequences; a byte that starts none counts as one.
inline constexpr std::size_t kEchoedChars = 80;
std::string echoed(std::string_view value);

// True when the text holds a control character: U+0000 to U+001F, or U+007F to U+009F.
bool has_control_character(std::string_view text);
// The refusal of a singer name that holds one: such a name would travel to every phone and into
// the session file.
inline constexpr std::string_view kNameControlCharacterText =
    "A singer name can't contain control characters (such as line breaks or tabs).";

}  // namespace orv
