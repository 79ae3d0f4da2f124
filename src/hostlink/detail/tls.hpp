#pragma once
// Inside the host link only: the TLS client settings of wss links. Every server certificate is
// verified against the system's trusted roots (and any roots the link was given), and must name
// the host the link dials.
#include <boost/asio/ssl/context.hpp>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orv::hostlink::detail {

// A client context: TLS 1.2 or later, peer verification on, the system's default roots plus
// `extra_roots_pem` when given. The error is OpenSSL's text.
std::expected<std::shared_ptr<boost::asio::ssl::context>, std::string> make_client_tls_context(
    const std::optional<std::string>& extra_roots_pem);

// Per connection: SNI for host names, and the name (or IP address) the certificate must carry.
// The error is OpenSSL's text.
std::expected<void, std::string> prepare_client_tls(void* ssl_handle, std::string_view host);

}  // namespace orv::hostlink::detail
