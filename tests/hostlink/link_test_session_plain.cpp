// The link test server's sessions over plain TCP (see link_test_server_impl.hpp).
#include <boost/beast/core/tcp_stream.hpp>

#include "hostlink/detail/one_handler_stream.hpp"
#include "link_test_session.hpp"

namespace orv::hostlink::testing {

boost::asio::awaitable<void> LinkTestServer::Impl::serve_plain(
    std::shared_ptr<Impl> self, std::shared_ptr<SessionCtl> ctl,
    boost::asio::ip::tcp::socket socket) {
  co_await serve(self, ctl,
                 hostlink::detail::OneHandlerStream<boost::beast::tcp_stream>(std::move(socket)));
}

}  // namespace orv::hostlink::testing
