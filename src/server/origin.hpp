#pragma once
// Which browser origins may open the server's websockets: no Origin at all (native clients),
// the page's own host (the singer app and the remote page served here), localhost, and the
// vendor's web domain with its subdomains.
#include <optional>
#include <string_view>

namespace orv::server {

// `origin` and `host` are the values of the request's Origin and Host headers, if present.
bool is_allowed_origin(std::optional<std::string_view> origin, std::optional<std::string_view> host,
                       std::string_view vendor_web_domain);

// True when every byte is printable ASCII (0x20..0x7E) or a tab.
bool is_visible_header_text(std::string_view value);

}  // namespace orv::server
