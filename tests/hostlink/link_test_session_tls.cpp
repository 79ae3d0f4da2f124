// The link test server's sessions over TLS (see link_test_server_impl.hpp).
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "hostlink/detail/one_handler_stream.hpp"
#include "link_test_session.hpp"

namespace orv::hostlink::testing {

boost::asio::awaitable<void> LinkTestServer::Impl::serve_tls(std::shared_ptr<Impl> self,
                                                             std::shared_ptr<SessionCtl> ctl,
                                                             boost::asio::ip::tcp::socket socket) {
  using namespace session;
  hostlink::detail::OneHandlerStream<beast::ssl_stream<beast::tcp_stream>> stream(
      beast::tcp_stream(std::move(socket)), *self->tls);
  // Checked here as well as in serve, which is reached only after the handshake.
  if (self->stopped) co_return;
  closes_with(*ctl, stream);
  // A host that rejects the certificate fails the handshake, so its connection is counted but no
  // request is logged.
  auto [ec] = co_await stream.next_layer().async_handshake(asio::ssl::stream_base::server, kAwait);
  if (ec) co_return;
  // The move changes the stream's address; serve registers the close callback anew for its own
  // copy.
  co_await serve(self, ctl, std::move(stream));
}

}  // namespace orv::hostlink::testing
