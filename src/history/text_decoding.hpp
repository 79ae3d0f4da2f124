#pragma once
// Turning a history file's bytes into UTF-8 text. Other hosts write their exports in whatever
// their platform offered: UTF-8 with or without a byte-order mark, UTF-16 in either byte order
// with or without a mark, or a Windows code page.
#include <string>
#include <string_view>

namespace orv::history {

enum class TextEncoding { Utf8, Utf16Le, Utf16Be, Windows1252 };

// How the bytes are read, and how many bytes of mark lead them:
//   FF FE: UTF-16 little-endian, FE FF: UTF-16 big-endian, EF BB BF: UTF-8 (each mark dropped);
//   without a mark, text whose zero bytes fall on one side of most byte pairs (ASCII-heavy
//   UTF-16) is UTF-16 in that byte order; otherwise UTF-8, unless the bytes are not UTF-8 and
//   hold no well-formed multi-byte UTF-8 sequence at all, which is a legacy single-byte file read
//   as Windows-1252.
struct DetectedEncoding {
  TextEncoding encoding = TextEncoding::Utf8;
  std::size_t mark_bytes = 0;
};
DetectedEncoding detect_history_encoding(std::string_view bytes);

// The text as UTF-8. Invalid sequences (unpaired surrogates, bad UTF-8) become U+FFFD; with
// UTF-16 a last odd byte is dropped.
std::string decode_history_text(std::string_view bytes);

}  // namespace orv::history
