#pragma once
// The phones' catalog browsing, kept fair: each phone has at most one browse with the host at a
// time, so one phone asking thousands of times a second costs the host one search at a time, like
// any other phone. A browse asked meanwhile waits, and a newer one takes the place of a waiting
// one, as a phone shows only the answer to its newest question.
//
// A browse goes to the host under an id of the server's own, so that its page goes back to the
// phone that asked, under the phone's own id. The page of a browse given up (unanswered for
// `give_up` since the phone asked, or asked by a phone that has left) is dropped: nobody waits
// for it any more, and it is never anybody else's. A page under an id this server never handed
// out is none of its business and goes to every phone.
//
// Bookkeeping only, under its own lock: the caller brings the time, publishes what is to be
// forwarded and delivers the pages.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "link/server_message.hpp"

namespace orv::server {

class PhoneBrowses {
 public:
  using Clock = std::chrono::steady_clock;
  // A little less than a phone waits for a page, so that what the server sends still finds the
  // phone waiting.
  static constexpr Clock::duration kGiveUp = std::chrono::seconds(9);

  // `run_tag` makes the server's ids differ from those of any other run; empty: a random one.
  explicit PhoneBrowses(std::string run_tag = {}, Clock::duration give_up = kGiveUp);
  PhoneBrowses(const PhoneBrowses&) = delete;
  PhoneBrowses& operator=(const PhoneBrowses&) = delete;

  // A phone's browse (carrying the phone's own id). The browse to forward now, under the server's
  // id, or none when the phone has one with the host still: this one then waits in place of any
  // that waited before it. A browse with the host past its time is given up first.
  std::optional<link::BrowseLibraryForwarded> ask(const std::string& connection_id,
                                                  link::BrowseLibraryForwarded browse,
                                                  Clock::time_point now);

  // Where the host's page under `forwarded_id` goes.
  struct Delivery {
    enum class To { every_phone, one_phone, nobody };
    To to = To::every_phone;
    std::string connection_id;  // the phone that asked, when the id was one of its browses
    std::string request_id;     // one_phone: the phone's own id for it
  };
  struct Answer {
    Delivery page;
    // The browse that waited for this one, now to be forwarded.
    std::optional<link::BrowseLibraryForwarded> next;
  };
  Answer answer(std::string_view forwarded_id, Clock::time_point now);

  // Gives up on the phone's browse with the host when its time has passed; answers the browse that
  // waited for it, to be forwarded now, unless that has outlived its own time too.
  std::optional<link::BrowseLibraryForwarded> expire(const std::string& connection_id,
                                                     Clock::time_point now);
  // When the phone's browse with the host is to be given up, if it has one.
  std::optional<Clock::time_point> deadline(const std::string& connection_id) const;
  // The forwarded browse never reached a host (none was connected): the phone has no browse with
  // the host nor waiting, and its next one goes at once.
  void unsent(const std::string& connection_id, std::string_view forwarded_id);
  // The phone has left: its browses are given up.
  void forget(const std::string& connection_id);

  // Phones with a browse with the host or waiting.
  std::size_t phones() const;

 private:
  struct Asked {
    link::BrowseLibraryForwarded browse;  // under the phone's own id
    Clock::time_point at;
  };
  struct WithHost {
    std::string forwarded_id;
    std::string phone_id;
    Clock::time_point asked;
  };
  struct Phone {
    std::optional<WithHost> with_host;
    std::optional<Asked> waiting;
  };

  bool past(Clock::time_point asked, Clock::time_point now) const {
    return now - asked >= give_up_;
  }
  link::BrowseLibraryForwarded send(const std::string& connection_id, Phone& phone, Asked asked);
  std::optional<link::BrowseLibraryForwarded> send_waiting(const std::string& connection_id,
                                                           Phone& phone, Clock::time_point now);
  void give_up(Phone& phone);
  bool handed_out(std::string_view id) const;

  const std::string prefix_;
  const Clock::duration give_up_;
  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 0;
  std::unordered_map<std::string, Phone> phones_;           // connection id ->
  std::unordered_map<std::string, std::string> with_host_;  // forwarded id -> connection id
};

}  // namespace orv::server
