#pragma once
// A plain-HTTP fake on 127.0.0.1 for the moments of an upload. A GET gets its canned JSON answer
// at once; a POST is either never read past its head (a peer too slow to take the body, so the
// client is still sending it) or read whole and then left unanswered, until the test releases
// it. Connections are served one at a time.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

namespace orv::testing {

class HeldUploadService {
 public:
  enum class Hold { Body, Answer };

  HeldUploadService(Hold hold, std::string get_answer, std::string post_answer);
  ~HeldUploadService();
  HeldUploadService(const HeldUploadService&) = delete;
  HeldUploadService& operator=(const HeldUploadService&) = delete;

  std::string base_url() const;
  // Waits until a POST is held (its head read, or its whole body), at most `limit`.
  bool wait_until_held(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Body bytes read of the POST when it was held.
  std::size_t body_bytes_read();
  // Ends the hold: the answer is written (Answer) or the connection dropped unread (Body).
  void release();

 private:
  void run();
  void serve(int fd);

  const Hold hold_;
  const std::string get_answer_;
  const std::string post_answer_;
  int listen_fd_ = -1;
  unsigned short port_ = 0;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
  bool stopping_ = false;
  int serving_fd_ = -1;
  std::size_t body_read_ = 0;
  std::thread thread_;
};

}  // namespace orv::testing
