/*
 * Sets up client TLS in two stages: a context that many connections can share, then the settings
 * of one connection's SSL handle. The second stage must precede the handshake, whose first message
 * carries the server name and during which the certificate is checked. OpenSSL failures come back
 * as text.
 */
#include "hostlink/detail/tls.hpp"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/system/system_error.hpp>

namespace orv::hostlink::detail {
namespace {

// Takes the oldest queued error and clears the rest, so a later failure on this thread is not
// reported with leftover text.
std::string openssl_error_text(std::string_view what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(what);
  std::array<char, 256> buf{};
  ERR_error_string_n(code, buf.data(), buf.size());
  return std::string(what) + ": " + buf.data();
}

bool is_ip_literal(const std::string& host) {
  std::array<unsigned char, 16> bytes{};
  return ::inet_pton(AF_INET, host.c_str(), bytes.data()) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), bytes.data()) == 1;
}

}  // namespace

std::expected<std::shared_ptr<boost::asio::ssl::context>, std::string> make_client_tls_context(
    const std::optional<std::string>& extra_roots_pem) {
  namespace ssl = boost::asio::ssl;
  try {
    auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
    ctx->set_default_verify_paths();
    if (extra_roots_pem) ctx->add_certificate_authority(boost::asio::buffer(*extra_roots_pem));
    ctx->set_verify_mode(ssl::verify_peer);
    return ctx;
  } catch (const boost::system::system_error& e) {
    return std::unexpected(std::string("TLS setup failed: ") + e.what());
  }
}

std::expected<void, std::string> prepare_client_tls(void* ssl_handle, std::string_view host) {
  SSL* ssl = static_cast<SSL*>(ssl_handle);
  const std::string name(host);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  // A wildcard must be a whole label: *.example.com can match, w*.example.com cannot.
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // SNI carries host names only, so an address skips it and is matched against the certificate's
  // IP entries. IPv6 must arrive without brackets: ::1 parses, [::1] would be taken for a name.
  if (is_ip_literal(name)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) != 1)
      return std::unexpected(openssl_error_text("invalid certificate address"));
  } else {
    if (SSL_set_tlsext_host_name(ssl, name.c_str()) != 1)
      return std::unexpected(openssl_error_text("invalid server name"));
    if (X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size()) != 1)
      return std::unexpected(openssl_error_text("invalid certificate host name"));
  }
  return {};
}

}  // namespace orv::hostlink::detail
