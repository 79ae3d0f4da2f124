#include "show/tip_links.hpp"

#include "core/text.hpp"

namespace orv::show {

std::string encode_path_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

namespace {

// The handle trimmed of white space, then of every leading `marker`.
std::string_view bare_handle(std::string_view raw, char marker) {
  std::string_view h = trim_unicode(raw);
  while (!h.empty() && h.front() == marker) h.remove_prefix(1);
  return h;
}

}  // namespace

std::vector<link::TipMethodView> tip_methods(const TipConfig& tips) {
  std::vector<link::TipMethodView> links;
  if (auto h = bare_handle(tips.venmo, '@'); !h.empty())
    links.push_back({"Venmo", "https://venmo.com/u/" + encode_path_segment(h)});
  if (auto h = bare_handle(tips.paypal, '@'); !h.empty())
    links.push_back({"PayPal", "https://paypal.me/" + encode_path_segment(h)});
  if (auto h = bare_handle(tips.cashapp, '$'); !h.empty())
    links.push_back({"Cash App", "https://cash.app/$" + encode_path_segment(h)});
  const std::string_view url = trim_unicode(tips.custom_url);
  if (url.starts_with("https://") || url.starts_with("http://")) {
    std::string_view label = trim_unicode(tips.custom_label);
    links.push_back(
        {label.empty() ? std::string("Tip link") : std::string(label), std::string(url)});
  }
  return links;
}

}  // namespace orv::show
