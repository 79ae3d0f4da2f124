// The wss link socket's reads, writes, pings and close frame, and the TLS transport under them.
#include "hostlink/detail/link_socket_tls_stream.hpp"

namespace orv::hostlink::detail {

template class OneHandlerStream<TlsTransport>;
template void TlsSocketBase::start_read(LinkSocket::Handler<void(ErrorCode, bool)>);
template void TlsSocketBase::start_write_text(std::string, LinkSocket::Handler<void(ErrorCode)>);
template void TlsSocketBase::start_ping(LinkSocket::Handler<void(ErrorCode)>);
template void TlsSocketBase::start_close(LinkSocket::Handler<void(ErrorCode)>);

}  // namespace orv::hostlink::detail
