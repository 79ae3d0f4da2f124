#pragma once
// Inside the wss link socket's two files only: the socket over Beast's websocket stream over TLS.
// link_socket_tls.cpp makes the socket and opens connections; link_socket_tls_io.cpp holds what
// follows, and the TLS transport under both, which halves the cost of the costlier file.
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "hostlink/detail/link_socket_stream.hpp"

namespace orv::hostlink::detail {

using TlsTransport = boost::beast::ssl_stream<boost::beast::tcp_stream>;
using TlsSocketBase = LinkSocketOver<TlsTransport, TlsLinkSocket>;

// Made in link_socket_tls_io.cpp.
extern template class OneHandlerStream<TlsTransport>;
extern template void TlsSocketBase::start_read(LinkSocket::Handler<void(ErrorCode, bool)>);
extern template void TlsSocketBase::start_write_text(std::string,
                                                     LinkSocket::Handler<void(ErrorCode)>);
extern template void TlsSocketBase::start_ping(LinkSocket::Handler<void(ErrorCode)>);
extern template void TlsSocketBase::start_close(LinkSocket::Handler<void(ErrorCode)>);

}  // namespace orv::hostlink::detail
