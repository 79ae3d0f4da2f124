// The link's own socket to a show server.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "hostlink/detail/link_socket_plain_stream.hpp"

namespace orv::hostlink::detail {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Each message leaves at once: with Nagle's algorithm a message written while the one before was
// unacknowledged waited for the server's delayed acknowledgement, 40 ms, before each answer.
TEST(LinkSocket, SendsEachMessageWithoutWaitingForTheLastToBeAcknowledged) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  tcp::socket server_side(io);
  acceptor.async_accept(server_side, [](ErrorCode) {});
  const auto endpoints =
      tcp::resolver(io).resolve("127.0.0.1", std::to_string(acceptor.local_endpoint().port()));

  auto socket = make_plain_link_socket(io.get_executor());
  ErrorCode connected = asio::error::would_block;
  socket->async_connect(endpoints, [&](ErrorCode ec) { connected = ec; });
  io.run();
  ASSERT_FALSE(connected) << connected.message();
  tcp::no_delay option;
  static_cast<PlainSocket&>(*socket).transport().socket().get_option(option);
  EXPECT_TRUE(option.value());
}

}  // namespace
}  // namespace orv::hostlink::detail
