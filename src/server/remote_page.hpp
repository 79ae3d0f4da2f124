#pragma once
// The phone remote-control page served at "/remote": one self-contained HTML document, built
// into the program from server/remote/remote.html.
#include <string_view>

namespace orv::server {

std::string_view remote_page_html();

}  // namespace orv::server
