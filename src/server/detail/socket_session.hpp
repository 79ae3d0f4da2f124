#pragma once
// Inside the server only: the running part that the "/host" and "/singer" websockets share.
// Frames are read one at a time and handed to the connection; the messages of one broadcast
// channel are written in order as they come; the connection ends once, with a close frame when
// it is the one closing.
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <functional>
#include <memory>
#include <string>

namespace orv::server::detail {

// `Derived` (declaring this class its friend) provides
//   static std::string serialize(const <channel message>&);
//   void handle_text(std::string text);  // a text frame that was read
// and may hide these defaults:
//   bool may_write() const;           // false holds the channel's messages back for now
//   bool close_before_receive() const;  // checked before each message is taken off the channel
//   bool close_before_write() const;  // checked on a message about to be written
//   bool frame_allowed() const;       // false ends the connection at a frame, leaving it unread
//   void on_finished();               // after the socket has been closed
template <class Derived, class Channel>
class SocketSession : public std::enable_shared_from_this<Derived> {
 protected:
  explicit SocketSession(boost::beast::tcp_stream stream) : ws_(std::move(stream)) {}

  bool may_write() const { return true; }
  bool close_before_receive() const { return false; }
  bool close_before_write() const { return false; }
  bool frame_allowed() const { return true; }
  void on_finished() {}

  // Reads the next frame; a failed read ends the connection.
  void read() {
    ws_.async_read(buffer_, [self = this->shared_from_this()](boost::beast::error_code ec,
                                                              std::size_t) { self->on_read(ec); });
  }

  // Writes what the channel holds, one message at a time, until it is empty; then waits for the
  // next publish.
  void pump() {
    if (finished_ || writing_ || closing_ || !derived().may_write()) return;
    while (true) {
      if (derived().close_before_receive()) return close_now();
      auto r = rx_.try_recv();
      using K = typename Channel::Received::Kind;
      if (r.kind == K::lagged) continue;
      if (r.kind == K::closed) return close_now();
      if (r.kind == K::empty) return rx_.on_ready(waker());
      if (derived().close_before_write()) return close_now();
      writing_ = true;
      current_ = std::move(r.item);
      ws_.text(true);
      ws_.async_write(boost::asio::buffer(current_->text(&Derived::serialize)),
                      [self = this->shared_from_this()](boost::beast::error_code e, std::size_t) {
                        self->writing_ = false;
                        self->current_.reset();
                        if (e) return self->finish();
                        self->pump();
                      });
      return;
    }
  }

  // Runs pump() on the connection's executor, if the connection still exists.
  std::function<void()> waker() {
    return [weak = this->weak_from_this()] {
      if (auto self = weak.lock())
        boost::asio::post(self->ws_.get_executor(), [self] { self->pump(); });
    };
  }

  // A close frame without status, then the end.
  void close_now() {
    if (closing_ || finished_) return;
    closing_ = true;
    ws_.async_close(
        boost::beast::websocket::close_reason{},
        [self = this->shared_from_this()](boost::beast::error_code) { self->finish(); });
  }

  void finish() {
    if (finished_) return;
    finished_ = true;
    rx_.reset();
    boost::beast::get_lowest_layer(ws_).close();
    derived().on_finished();
  }

  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  boost::beast::flat_buffer buffer_;
  typename Channel::Receiver rx_;
  bool finished_ = false;

 private:
  Derived& derived() { return static_cast<Derived&>(*this); }

  void on_read(boost::beast::error_code ec) {
    if (ec || finished_) return finish();
    if (!derived().frame_allowed()) return finish();
    if (ws_.got_text()) derived().handle_text(boost::beast::buffers_to_string(buffer_.data()));
    buffer_.consume(buffer_.size());
    read();
  }

  typename Channel::ItemPtr current_;
  bool writing_ = false;
  bool closing_ = false;
};

}  // namespace orv::server::detail
