#pragma once
// Inside the ws link socket's two files only: the socket over Beast's websocket stream over TCP.
// link_socket_plain.cpp makes the socket and opens connections; link_socket_plain_io.cpp holds
// what follows, and the TCP transport under both.
#include <boost/beast/core/tcp_stream.hpp>

#include "hostlink/detail/link_socket_stream.hpp"

namespace orv::hostlink::detail {

using PlainTransport = boost::beast::tcp_stream;
using PlainSocket = LinkSocketOver<PlainTransport, LinkSocket>;

// Made in link_socket_plain_io.cpp.
extern template class OneHandlerStream<PlainTransport>;
extern template void PlainSocket::start_read(LinkSocket::Handler<void(ErrorCode, bool)>);
extern template void PlainSocket::start_write_text(std::string,
                                                   LinkSocket::Handler<void(ErrorCode)>);
extern template void PlainSocket::start_ping(LinkSocket::Handler<void(ErrorCode)>);
extern template void PlainSocket::start_close(LinkSocket::Handler<void(ErrorCode)>);

}  // namespace orv::hostlink::detail
