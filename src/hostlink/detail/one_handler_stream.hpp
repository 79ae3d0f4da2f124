#pragma once
// A layer between Beast's websocket and HTTP code and the transport below it (TCP, or TLS over
// TCP) that keeps the transport's share of a file's compile time small. Used by the host link's
// socket and by the show server its tests run against.
#include <array>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <utility>

namespace orv::hostlink::detail {

// The first buffers of a buffer sequence, as many as one gathered socket read or write takes.
template <class Buffer>
class BufferRun {
 public:
  using value_type = Buffer;
  using const_iterator = const Buffer*;

  template <class Sequence>
  explicit BufferRun(const Sequence& buffers) {
    auto it = boost::asio::buffer_sequence_begin(buffers);
    const auto end = boost::asio::buffer_sequence_end(buffers);
    for (; it != end && count_ < kMost; ++it) buffers_[count_++] = Buffer(*it);
  }

  const_iterator begin() const { return buffers_.data(); }
  const_iterator end() const { return buffers_.data() + count_; }

 private:
  static constexpr std::size_t kMost = 64;
  std::array<Buffer, kMost> buffers_{};
  std::size_t count_ = 0;
};

// Beast calls its next layer with a handler type of its own for every step of every operation;
// through this layer the transport, with all of its own composed operations (TLS's above all),
// is instantiated for one handler type and one buffer type only. Reads and writes may move fewer
// bytes than asked for, as any read_some and write_some may; every caller loops.
//
// The transport's completions run on its own executor, and the handlers handed down are called
// there directly: the layer fits streams whose operations all complete on the stream's executor,
// as the link's and its test server's do.
template <class Next>
class OneHandlerStream {
 public:
  using next_layer_type = Next;
  using executor_type = typename Next::executor_type;
  using Done = boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;

  template <class... Args>
  explicit OneHandlerStream(Args&&... args) : next_(std::forward<Args>(args)...) {}

  Next& next_layer() { return next_; }
  const Next& next_layer() const { return next_; }
  executor_type get_executor() noexcept { return next_.get_executor(); }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const MutableBuffers& b) {
          read_some(BufferRun<boost::asio::mutable_buffer>(b), std::move(handler));
        },
        token, buffers);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const ConstBuffers& b) {
          write_some(BufferRun<boost::asio::const_buffer>(b), std::move(handler));
        },
        token, buffers);
  }

  // Defined below, outside the class, so that a file can leave their instantiation to another
  // (`extern template class OneHandlerStream<...>`): they hold the transport's own operations.
  void read_some(const BufferRun<boost::asio::mutable_buffer>& buffers, Done done);
  void write_some(const BufferRun<boost::asio::const_buffer>& buffers, Done done);
  void teardown(boost::beast::role_type role,
                boost::asio::any_completion_handler<void(boost::system::error_code)> done);

 private:
  Next next_;
};

// The handlers below carry no executor of their own: asio 1.81's any_completion_executor cannot
// be posted to, which the transport does on some paths.

template <class Next>
void OneHandlerStream<Next>::read_some(const BufferRun<boost::asio::mutable_buffer>& buffers,
                                       Done done) {
  next_.async_read_some(
      buffers, [done = std::move(done)](boost::system::error_code ec, std::size_t n) mutable {
        std::move(done)(ec, n);
      });
}

template <class Next>
void OneHandlerStream<Next>::write_some(const BufferRun<boost::asio::const_buffer>& buffers,
                                        Done done) {
  next_.async_write_some(
      buffers, [done = std::move(done)](boost::system::error_code ec, std::size_t n) mutable {
        std::move(done)(ec, n);
      });
}

template <class Next>
void OneHandlerStream<Next>::teardown(
    boost::beast::role_type role,
    boost::asio::any_completion_handler<void(boost::system::error_code)> done) {
  using boost::beast::websocket::async_teardown;
  async_teardown(role, next_, [done = std::move(done)](boost::system::error_code ec) mutable {
    std::move(done)(ec);
  });
}

// How Beast's websocket stream ends the transport after the closing handshake, or on a failure.
template <class Next, class Handler>
void async_teardown(boost::beast::role_type role, OneHandlerStream<Next>& stream,
                    Handler&& handler) {
  stream.teardown(role, std::forward<Handler>(handler));
}

}  // namespace orv::hostlink::detail
