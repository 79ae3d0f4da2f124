/*
 * Serves raw sockets from one thread, a connection at a time, and parks that thread inside a POST
 * until the test lets go. run() accepts and hands the socket to serve(), which answers other
 * methods at once and makes a POST wait on the condition variable for release() or the destructor.
 * The flags, the byte count and the descriptor being served are shared under the mutex. Neither
 * held_ nor released_ is ever reset, so after release() later POSTs pass straight through.
 */
#include "support/held_upload_service.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string_view>

namespace orv::testing {
namespace {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed connection into an error instead of a SIGPIPE that would end the test process.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string json_answer(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The Content-Length of a request head, 0 without one.
std::size_t content_length(std::string_view head) {
  std::string lower(head);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // The leading line break ties the match to the start of a line, so "X-Content-Length:" is not
  // taken for it. The searched text is 17 characters long, and stoul skips the blank after it.
  const auto at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  return std::stoul(lower.substr(at + 17));
}

}  // namespace

HeldUploadService::HeldUploadService(Hold hold, std::string get_answer, std::string post_answer)
    : hold_(hold), get_answer_(std::move(get_answer)), post_answer_(std::move(post_answer)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  // A small receive window, inherited by every connection, so an unread body stalls its sender
  // long before the kernel has taken it all.
  const int small = 4096;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is still 0, so bind picks a free one and getsockname writes it back into
  // addr.
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 8) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("listen failed");
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { run(); });
}

HeldUploadService::~HeldUploadService() {
  {
    std::lock_guard g(mutex_);
    stopping_ = true;
    // Wakes a recv or send in serve(). Done under the lock because run() closes the descriptor
    // under it too, so this number cannot already belong to another file.
    if (serving_fd_ >= 0) ::shutdown(serving_fd_, SHUT_RDWR);
  }
  changed_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);  // ends a waiting accept
  thread_.join();
  ::close(listen_fd_);
}

std::string HeldUploadService::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

bool HeldUploadService::wait_until_held(std::chrono::milliseconds limit) {
  std::unique_lock g(mutex_);
  return changed_.wait_for(g, limit, [&] { return held_; });
}

std::size_t HeldUploadService::body_bytes_read() {
  std::lock_guard g(mutex_);
  return body_read_;
}

void HeldUploadService::release() {
  {
    std::lock_guard g(mutex_);
    released_ = true;
  }
  changed_.notify_all();
}

void HeldUploadService::run() {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    {
      std::lock_guard g(mutex_);
      // Catches a connection accepted just as the destructor set the flag; it found no serving_fd_
      // to shut down, and its join could wait for ever on a silent client.
      if (stopping_) {
        ::close(fd);
        return;
      }
      serving_fd_ = fd;
    }
    serve(fd);
    std::lock_guard g(mutex_);
    serving_fd_ = -1;
    ::close(fd);
  }
}

void HeldUploadService::serve(int fd) {
  std::string data;
  std::size_t head_end = std::string::npos;
  char buffer[4096];
  while (head_end == std::string::npos) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.append(buffer, static_cast<std::size_t>(n));
    head_end = data.find("\r\n\r\n");
  }
  const std::string head = data.substr(0, head_end);
  // Whatever followed the 4-byte blank line is body already received: 300 bytes with head_end at
  // 196 leave 100.
  std::size_t body = data.size() - head_end - 4;
  if (!head.starts_with("POST ")) {
    write_all(fd, json_answer(get_answer_));
    return;
  }
  // Only this mode drains the body, counting the bytes without keeping them; in Body mode the rest
  // stays unread in the kernel.
  if (hold_ == Hold::Answer) {
    const std::size_t wanted = content_length(head);
    while (body < wanted) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      body += static_cast<std::size_t>(n);
    }
  }
  {
    std::unique_lock g(mutex_);
    held_ = true;
    // Set under the same lock as held_, so a test woken by wait_until_held() reads the final
    // count.
    body_read_ = body;
    changed_.notify_all();
    changed_.wait(g, [&] { return released_ || stopping_; });
    if (stopping_) return;
  }
  if (hold_ == Hold::Answer) write_all(fd, json_answer(post_answer_));
}

}  // namespace orv::testing
