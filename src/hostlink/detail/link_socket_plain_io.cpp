// The ws link socket's reads, writes, pings and close frame, and the TCP transport under them.
#include "hostlink/detail/link_socket_plain_stream.hpp"

namespace orv::hostlink::detail {

template class OneHandlerStream<PlainTransport>;
template void PlainSocket::start_read(LinkSocket::Handler<void(ErrorCode, bool)>);
template void PlainSocket::start_write_text(std::string, LinkSocket::Handler<void(ErrorCode)>);
template void PlainSocket::start_ping(LinkSocket::Handler<void(ErrorCode)>);
template void PlainSocket::start_close(LinkSocket::Handler<void(ErrorCode)>);

}  // namespace orv::hostlink::detail
