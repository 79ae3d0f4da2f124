// The server side of a websocket connection.
#include "core/websocket_connection.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

namespace orv {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Each message leaves at once: with Nagle's algorithm a phone's answer written while the line
// snapshot before it was unacknowledged waited for the phone's delayed acknowledgement (40 ms).
TEST(WebSocketConnection, SendsEachMessageWithoutWaitingForTheLastToBeAcknowledged) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  WebSocketConnection connection(acceptor.accept());
  tcp::no_delay option;
  connection.socket().get_option(option);
  EXPECT_TRUE(option.value());
}

}  // namespace
}  // namespace orv
