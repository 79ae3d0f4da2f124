// The browser bridge's HTTP connections: command calls, the interface's files, the video (sent
// in pieces from its file), and the upgrade of a window's WebSocket.
#include <algorithm>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/ascii.hpp"
#include "core/log.hpp"
#include "core/regular_file.hpp"
#include "shell/detail/bridge_state.hpp"
#include "shell/ipc_message.hpp"
#include "shell/url.hpp"
#include "shell/windows.hpp"

namespace orv::shell::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Limits the reading of a request, including the wait for the next one on a kept connection. It is
// switched off while a request is answered.
constexpr auto kIdleTimeout = std::chrono::seconds(120);
constexpr std::size_t kHeaderLimit = 16 * 1024;

// Without a trailing slash, so that cutting it off "/kjvideo/a.mp4" leaves "/a.mp4" with its
// leading slash.
constexpr std::string_view kMediaPrefix = "/kjvideo";

// A part of a file as a response body, read in pieces while it is sent, so a long video is never
// held in memory.
struct SegmentBody {
  // The bytes from offset up to offset + length. The range should lie within the file, because a
  // file that ends earlier makes the answer fail midway.
  struct value_type {
    beast::file file;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
  };
  // Beast takes the Content-Length from this, so it has to equal the number of bytes the writer
  // produces.
  static std::uint64_t size(const value_type& body) { return body.length; }

  // Beast calls init once, then get for piece after piece until the pair's flag is false or there
  // is nothing left. The body is held by reference, so the message must outlive the writer.
  class writer {
   public:
    using const_buffers_type = asio::const_buffer;
    template <bool isRequest, class Fields>
    writer(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}
    void init(beast::error_code& ec) {
      body_.file.seek(body_.offset, ec);
      remain_ = body_.length;
    }
    boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
      ec = {};
      if (remain_ == 0) return boost::none;
      // The minimum is taken in 64 bits before narrowing. A length of 150000 goes out as 65536,
      // 65536 and 18928 bytes, the last with the flag false.
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(remain_, kChunk));
      const std::size_t got = body_.file.read(chunk_.data(), want, ec);
      if (ec) return boost::none;
      // The Content-Length already counts the missing bytes, so the answer cannot just end here;
      // the error makes the write handler close the connection.
      if (got == 0) {
        ec = http::error::short_read;  // the file shrank meanwhile
        return boost::none;
      }
      remain_ -= got;
      // The buffer points into chunk_, which the next get overwrites. Beast asks again only after
      // it has used up the previous piece.
      return std::make_pair(asio::const_buffer(chunk_.data(), got), remain_ > 0);
    }

   private:
    static constexpr std::size_t kChunk = 64 * 1024;
    value_type& body_;
    std::uint64_t remain_ = 0;
    std::vector<char> chunk_ = std::vector<char>(kChunk);
  };
};

}  // namespace

// One HTTP connection: command calls, interface files, and the upgrade to a WebSocket.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(std::shared_ptr<BridgeState> bridge, tcp::socket&& socket)
      : bridge_(std::move(bridge)), stream_(std::move(socket)) {}

  // The session must already be owned by a shared_ptr. From here the handler of the pending read
  // or write keeps it alive, and during a call the awaiting map does.
  void run() { read_next(); }

  // On the I/O thread, with the answer of the call this connection is waiting for.
  void answer(Answer answer) {
    {
      // Drops the map's reference to this session; the pointer the caller locked keeps it alive
      // until the write below takes over. The block ends the lock before anything is sent.
      std::lock_guard<std::mutex> g(bridge_->mutex);
      bridge_->awaiting.erase(this);
    }
    http::response<http::string_body> res{http::status::ok, version_};
    res.set(http::field::content_type, "application/json");
    res.body() = http_answer_text(answer);
    send(std::move(res));
  }

 private:
  void read_next() {
    // A Beast parser serves one message, so each request gets a new one. buffer_ stays, since it
    // may already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(bridge_->options.max_body_bytes);
    stream_.expires_after(kIdleTimeout);
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    // The rest of the body is still unread on the socket, so the connection cannot carry another
    // request and closes after this answer. No request was released, hence the fixed version.
    if (ec == http::error::body_limit) {
      keep_alive_ = false;
      version_ = 11;
      send_text(http::status::payload_too_large, "text/plain", "request body too large");
      return;
    }
    // Covers the client closing, the idle limit and malformed requests alike: none of them gets an
    // answer.
    if (ec || !parser_) {
      close();
      return;
    }
    // A command may take longer than the idle limit; read_next sets the limit again.
    stream_.expires_never();
    http::request<http::string_body> req = parser_->release();
    version_ = req.version();
    keep_alive_ = req.keep_alive();
    const Target target = split_target(req.target());

    // Tested before the paths, so an upgrade request for anything but /ipc gets 404 and is never
    // treated as a call or a file.
    if (WebSocketConnection::is_upgrade(req)) {
      upgrade(std::move(req), target);
      return;
    }
    if (target.path.starts_with("/invoke/")) {
      if (req.method() != http::verb::post) {
        send_text(http::status::method_not_allowed, "text/plain", "use POST");
        return;
      }
      invoke(std::move(req), target);
      return;
    }
    // The slash is part of the test, so "/kjvideos/a" is looked up as an interface file. Methods
    // other than GET and HEAD fall through to the 405 at the end.
    const bool media =
        target.path == kMediaPrefix || target.path.starts_with(std::string(kMediaPrefix) + "/");
    if (media && (req.method() == http::verb::get || req.method() == http::verb::head)) {
      serve_media(req, target);
      return;
    }
    if (req.method() == http::verb::get || req.method() == http::verb::head) {
      serve_file(req.method() == http::verb::head, target.path);
      return;
    }
    send_text(http::status::method_not_allowed, "text/plain", "method not allowed");
  }

  void upgrade(http::request<http::string_body> req, const Target& target) {
    if (target.path != "/ipc") {
      send_text(http::status::not_found, "text/plain", "not found");
      return;
    }
    auto key = query_param(target.query, "key");
    if (!key || !bridge_->key.matches(*key)) {
      keep_alive_ = false;
      send_text(http::status::unauthorized, "text/plain", "invalid or missing invoke key");
      return;
    }
    // Without a window parameter the connection counts as the main window's.
    std::string label(kMainWindow);
    if (auto w = query_param(target.query, "window")) label = *w;
    if (!is_window_label(label)) {
      keep_alive_ = false;
      send_text(http::status::bad_request, "text/plain", "unknown window label");
      return;
    }
    // The socket now belongs to the WebSocket session. With no read or write pending here, this
    // session ends when the current handler returns.
    std::make_shared<WsSession>(bridge_, stream_.release_socket(), std::move(label))
        ->run(std::move(req));
  }

  void invoke(http::request<http::string_body> req, const Target& target) {
    auto key = req.find("X-Invoke-Key");
    if (key == req.end() || !bridge_->key.matches(key->value())) {
      send_json_error(http::status::unauthorized, "invalid or missing invoke key");
      return;
    }
    // Whatever follows the prefix is the command name, so "/invoke/a%20b" calls "a b".
    auto name = percent_decode(target.path.substr(std::string_view("/invoke/").size()));
    if (!name) {
      send_json_error(http::status::bad_request, "malformed command name");
      return;
    }
    std::string label(kMainWindow);
    if (auto w = query_param(target.query, "window")) label = *w;
    if (!is_window_label(label)) {
      send_json_error(http::status::bad_request, "unknown window label");
      return;
    }

    Call call;
    auto type = req.find(http::field::content_type);
    // A prefix test, so a type with parameters after it still counts as bytes. A missing type or
    // any other one is read as JSON.
    if (type != req.end() && ascii_lower(type->value()).starts_with("application/octet-stream")) {
      call.body = Body::from_bytes(std::move(req.body()));
    } else {
      auto value = parse_json_body(req.body());
      if (!value) {
        send_json_error(http::status::bad_request, value.error());
        return;
      }
      call.body = Body::from_json(std::move(*value));
    }
    for (const auto& field : req) {
      // Names are lowered so that a command can look a header up in one spelling, however the
      // client wrote it.
      call.headers.push_back({ascii_lower(field.name_string()), std::string(field.value())});
    }
    call.name = std::move(*name);
    call.window = std::move(label);

    {
      std::lock_guard<std::mutex> g(bridge_->mutex);
      // No read or write is pending while the command runs, so this entry is what keeps the
      // session alive. It must exist before deliver: an answer that came first would find nothing
      // to erase, and the entry would stay.
      bridge_->awaiting.emplace(this, shared_from_this());
    }
    // A weak pointer, so an answer that arrives after stop has dropped the session goes nowhere
    // instead of reviving it.
    std::weak_ptr<HttpSession> weak = weak_from_this();
    auto bridge = bridge_;
    call.reply = Reply(call.name, [bridge, weak](Answer answer) {
      // The reply may be given on another thread, while the stream is used on the I/O thread only,
      // so the answer is posted there.
      bridge->post_io([weak, a = std::move(answer)]() mutable {
        if (auto s = weak.lock()) s->answer(std::move(a));
      });
    });
    bridge_->deliver(std::move(call));
  }

  void serve_file(bool head, std::string_view path) {
    const auto& root = bridge_->options.ui_dir;
    std::optional<std::filesystem::path> file;
    if (!root.empty()) file = resolve_static_path(root, path);
    std::error_code fec;
    if (!file || !std::filesystem::is_regular_file(*file, fec)) {
      send_text(http::status::not_found, "text/plain", "not found");
      return;
    }
    http::file_body::value_type body;
    beast::error_code ec;
    body.open(file->c_str(), beast::file_mode::scan, ec);
    if (ec) {
      send_text(http::status::not_found, "text/plain", "not found");
      return;
    }
    // Taken before body is moved into the response below.
    const auto size = body.size();
    if (head) {
      http::response<http::empty_body> res{http::status::ok, version_};
      res.set(http::field::content_type, content_type_for(*file));
      // A HEAD answer has an empty body but states the length a GET would have, so it is set by
      // hand.
      res.content_length(size);
      send(std::move(res));
      return;
    }
    http::response<http::file_body> res{std::piecewise_construct, std::make_tuple(std::move(body)),
                                        std::make_tuple(http::status::ok, version_)};
    res.set(http::field::content_type, content_type_for(*file));
    // The browser may keep the file but has to check with the server before using it again.
    res.set(http::field::cache_control, "no-cache");
    res.content_length(size);
    send(std::move(res));
  }

  // The video, as the desktop's scheme answers it. A <video> element sends no headers of ours,
  // so the key comes in the query.
  void serve_media(const http::request<http::string_body>& req, const Target& target) {
    auto key = query_param(target.query, "key");
    if (!key || !bridge_->key.matches(*key)) {
      send_text(http::status::unauthorized, "text/plain", "invalid or missing invoke key");
      return;
    }
    desktop::SchemeHandler handler;
    {
      // The handler is copied so that it runs without the lock and may be replaced meanwhile. It
      // runs on the I/O thread, so other connections wait until it returns.
      std::lock_guard<std::mutex> g(bridge_->mutex);
      handler = bridge_->media_handler;
    }
    desktop::SchemeRequest request;
    request.method = std::string(req.method_string());
    request.path = std::string(target.path.substr(kMediaPrefix.size()));
    if (request.path.empty()) request.path = "/";
    request.query = std::string(target.query);
    for (const auto& field : req)
      request.headers.push_back({ascii_lower(field.name_string()), std::string(field.value())});
    desktop::SchemeResponse answer = desktop::not_found_response();
    if (handler) {
      // An exception becomes a plain 500 instead of leaving through the I/O thread's handler.
      try {
        answer = handler(request);
      } catch (const std::exception& e) {
        orv::logf(kBridgeLog, "the video answer failed: {}", e.what());
        answer = desktop::SchemeResponse{500, {}, std::string()};
      }
    }
    const auto status = static_cast<http::status>(answer.status);
    auto with_headers = [&](auto& res) {
      for (const auto& [name, value] : answer.headers) res.set(name, value);
    };
    const auto* segment = std::get_if<desktop::FileSegment>(&answer.body);
    // HEAD takes this branch even for a file segment, so the file is not opened. For other methods
    // a missing segment means the body is the string.
    if (req.method() == http::verb::head || !segment) {
      http::response<http::string_body> res{status, version_};
      with_headers(res);
      if (req.method() != http::verb::head)
        res.body() = std::get<std::string>(std::move(answer.body));
      if (req.method() == http::verb::head) {
        // The plain send would recompute the length from the empty body and overwrite the one the
        // handler gave.
        send_head(std::move(res));
      } else {
        send(std::move(res));
      }
      return;
    }
    SegmentBody::value_type body;
    // Only a regular file: a FIFO or a device would hold the console's thread for good.
    auto opened = open_regular_file(segment->path);
    if (!opened) {
      send_text(http::status::not_found, "text/plain", "not found");
      return;
    }
    // release() gives the descriptor up to the Beast file, which closes it when the response is
    // destroyed.
    body.file.native_handle(opened->fd.release());
    body.offset = segment->offset;
    body.length = segment->length;
    http::response<SegmentBody> res{std::piecewise_construct, std::make_tuple(std::move(body)),
                                    std::make_tuple(status, version_)};
    with_headers(res);
    // send computes the Content-Length from the segment, replacing any the handler's headers
    // named.
    send(std::move(res));
  }

  // A HEAD answer keeps the Content-Length its headers name.
  void send_head(http::response<http::string_body>&& res) {
    res.keep_alive(keep_alive_);
    write(std::move(res));
  }

  void send_json_error(http::status status, std::string_view text) {
    send_text(status, "application/json", http_answer_text(Answer{false, std::string(text)}));
  }

  void send_text(http::status status, std::string_view type, std::string body) {
    http::response<http::string_body> res{status, version_};
    res.set(http::field::content_type, type);
    res.body() = std::move(body);
    send(std::move(res));
  }

  template <typename Body>
  void send(http::response<Body>&& res) {
    res.keep_alive(keep_alive_);
    // A HEAD answer carries the file's length already; prepare_payload() would make it 0.
    if constexpr (!std::is_same_v<Body, http::empty_body>) res.prepare_payload();
    write(std::move(res));
  }

  // Every answer goes out through the one write below, whatever its body.
  void write(http::message_generator msg) {
    // The generator owns the message and its body until the write ends, and the callback owns the
    // session.
    beast::async_write(stream_, std::move(msg),
                       [self = shared_from_this()](beast::error_code ec, std::size_t) {
                         if (ec || !self->keep_alive_) {
                           self->close();
                           return;
                         }
                         // The next request is read only after this answer is out, so a connection
                         // handles one request at a time.
                         self->read_next();
                       });
  }

  void close() {
    beast::error_code ec;
    // Ends the sending side before closing. Errors are ignored because the client may already be
    // gone.
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.socket().close(ec);
  }

  // Together with the awaiting map this forms a cycle during a call; answer or stop breaks it by
  // removing the entry.
  std::shared_ptr<BridgeState> bridge_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  unsigned version_ = 11;
  bool keep_alive_ = true;
};

void run_http_session(std::shared_ptr<BridgeState> bridge, tcp::socket socket) {
  std::make_shared<HttpSession>(std::move(bridge), std::move(socket))->run();
}

}  // namespace orv::shell::detail
