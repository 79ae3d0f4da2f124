// The wss link's socket, and its opening of a connection: TCP, TLS, then the upgrade.
#include <boost/asio/ssl/context.hpp>

#include "hostlink/detail/link_socket.hpp"
#include "hostlink/detail/link_socket_tls_stream.hpp"
#include "hostlink/detail/tls.hpp"

namespace orv::hostlink::detail {
namespace {

// Comes first among the socket's bases, so the context outlives the stream made with it.
struct HoldsTlsContext {
  std::shared_ptr<boost::asio::ssl::context> tls;
};

class TlsSocket final : private HoldsTlsContext, public TlsSocketBase {
 public:
  TlsSocket(const boost::asio::any_io_executor& executor,
            std::shared_ptr<boost::asio::ssl::context> context)
      : HoldsTlsContext{std::move(context)}, TlsSocketBase(executor, *tls) {}

  std::expected<void, std::string> expect_peer(std::string_view host) override {
    return prepare_client_tls(transport().native_handle(), host);
  }

 private:
  void start_tls_handshake(Handler<void(ErrorCode)> handler) override {
    transport().async_handshake(boost::asio::ssl::stream_base::client,
                                error_only(std::move(handler)));
  }
};

}  // namespace

std::shared_ptr<TlsLinkSocket> make_tls_link_socket(
    const boost::asio::any_io_executor& executor, std::shared_ptr<boost::asio::ssl::context> tls) {
  return std::make_shared<TlsSocket>(executor, std::move(tls));
}

}  // namespace orv::hostlink::detail
