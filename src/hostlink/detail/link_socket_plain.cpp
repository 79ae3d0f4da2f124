// The ws link's socket, and its opening of a connection: TCP, then the upgrade.
#include "hostlink/detail/link_socket.hpp"
#include "hostlink/detail/link_socket_plain_stream.hpp"

namespace orv::hostlink::detail {

std::shared_ptr<LinkSocket> make_plain_link_socket(const boost::asio::any_io_executor& executor) {
  return std::make_shared<PlainSocket>(executor);
}

}  // namespace orv::hostlink::detail
