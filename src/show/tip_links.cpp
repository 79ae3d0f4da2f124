#include "show/tip_links.hpp"

#include "core/text.hpp"
#include "core/url.hpp"

namespace orv::show {

namespace {

// The handle trimmed of white space, then of every leading `marker`.
std::string_view bare_handle(std::string_view raw, char marker) {
  // With the marker '@', " @@ann " becomes "ann"; a handle made of markers alone becomes empty and
  // so yields no link.
  std::string_view h = trim_unicode(raw);
  while (!h.empty() && h.front() == marker) h.remove_prefix(1);
  return h;
}

}  // namespace

std::vector<link::TipMethodView> tip_methods(const TipConfig& tips) {
  std::vector<link::TipMethodView> links;
  if (auto h = bare_handle(tips.venmo, '@'); !h.empty())
    links.push_back({"Venmo", "https://venmo.com/u/" + percent_encode(h)});
  if (auto h = bare_handle(tips.paypal, '@'); !h.empty())
    links.push_back({"PayPal", "https://paypal.me/" + percent_encode(h)});
  if (auto h = bare_handle(tips.cashapp, '$'); !h.empty())
    links.push_back({"Cash App", "https://cash.app/$" + percent_encode(h)});
  const std::string_view url = trim_unicode(tips.custom_url);
  if (url.starts_with("https://") || url.starts_with("http://")) {
    // A blank label does not drop the link; it gets the default text instead.
    std::string_view label = trim_unicode(tips.custom_label);
    links.push_back(
        {label.empty() ? std::string("Tip link") : std::string(label), std::string(url)});
  }
  return links;
}

}  // namespace orv::show
