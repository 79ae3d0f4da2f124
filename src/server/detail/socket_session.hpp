#pragma once
// Inside the server only: the running part that the "/host" and "/singer" websockets share.
// Frames are read one at a time and handed to the connection; the messages of one broadcast
// channel are written in order as they come; the connection ends once, with a close frame when
// it is the one closing.
#include <boost/asio/post.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/websocket_connection.hpp"

namespace orv::server::detail {

// `Derived` (declaring this class its friend) provides
//   static std::string serialize(const <channel message>&);
//   void handle_text(std::string text);  // a text frame that was read
// and may hide these defaults:
//   bool may_write() const;           // false holds the channel's messages back for now
//   bool close_before_receive() const;  // checked before each message is taken off the channel
//   bool close_before_write() const;  // checked on a message about to be written
//   bool frame_allowed() const;       // false ends the connection at a frame, leaving it unread
//   std::optional<std::string> take_priority();  // a frame to write ahead of the channel's
//   void on_finished();               // after the socket has been closed
template <class Derived, class Channel>
class SocketSession : public std::enable_shared_from_this<Derived> {
 protected:
  explicit SocketSession(boost::asio::ip::tcp::socket socket) : ws_(std::move(socket)) {}

  bool may_write() const { return true; }
  bool close_before_receive() const { return false; }
  bool close_before_write() const { return false; }
  bool frame_allowed() const { return true; }
  std::optional<std::string> take_priority() { return std::nullopt; }
  void on_finished() {}

  // Reads the next frame; a failed read ends the connection.
  void read() {
    ws_.async_read(
        [self = this->shared_from_this()](boost::system::error_code ec, std::string text) {
          self->on_read(ec, std::move(text));
        });
  }

  // Writes what the channel holds, one message at a time, until it is empty; then waits for the
  // next publish.
  void pump() {
    if (finished_ || writing_ || closing_ || !derived().may_write()) return;
    while (true) {
      // This connection's own answers go out first, also those that precede its close.
      if (auto text = derived().take_priority()) {
        writing_ = true;
        priority_ = std::move(*text);
        ws_.async_write_text(priority_,
                             [self = this->shared_from_this()](boost::system::error_code e) {
                               self->writing_ = false;
                               self->priority_.clear();
                               self->priority_.shrink_to_fit();
                               if (e) return self->finish();
                               self->pump();
                             });
        return;
      }
      if (derived().close_before_receive()) return close_now();
      auto r = rx_.try_recv();
      using K = typename Channel::Received::Kind;
      if (r.kind == K::lagged) continue;
      if (r.kind == K::closed) return close_now();
      if (r.kind == K::empty) return rx_.on_ready(waker());
      if (derived().close_before_write()) return close_now();
      writing_ = true;
      current_ = std::move(r.item);
      ws_.async_write_text(current_->text(&Derived::serialize),
                           [self = this->shared_from_this()](boost::system::error_code e) {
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
        [self = this->shared_from_this()](boost::system::error_code) { self->finish(); });
  }

  void finish() {
    if (finished_) return;
    finished_ = true;
    rx_.reset();
    ws_.close();
    derived().on_finished();
  }

  WebSocketConnection ws_;
  typename Channel::Receiver rx_;
  bool finished_ = false;

 private:
  Derived& derived() { return static_cast<Derived&>(*this); }

  void on_read(boost::system::error_code ec, std::string text) {
    if (ec || finished_) return finish();
    if (!derived().frame_allowed()) return finish();
    if (ws_.got_text()) derived().handle_text(std::move(text));
    read();
  }

  typename Channel::ItemPtr current_;
  std::string priority_;
  bool writing_ = false;
  bool closing_ = false;
};

}  // namespace orv::server::detail
