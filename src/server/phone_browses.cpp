/*
 * Lets a phone have one library browse with the host at a time and keeps its newest further one
 * waiting. ask() forwards or parks a request, answer() routes the host's page back to the phone
 * that asked and releases the waiting one, and expire() does the releasing when no answer came in
 * time. `phones_` holds the requests by connection and `with_host_` leads from a forwarded id to
 * its connection; both are guarded by `mutex_`, which send, send_waiting, give_up and handed_out
 * expect to be held.
 */
#include "server/phone_browses.hpp"

#include <charconv>

#include "core/uuid.hpp"

namespace orv::server {

PhoneBrowses::PhoneBrowses(std::string run_tag, Clock::duration give_up)
    : prefix_("browse-" + (run_tag.empty() ? Uuid::v4().str().substr(0, 8) : run_tag) + "-"),
      give_up_(give_up) {}

link::BrowseLibraryForwarded PhoneBrowses::send(const std::string& connection_id, Phone& phone,
                                                Asked asked) {
  // Ids chosen by different phones may collide, so the host is given a number unique to this
  // object; the phone's own id is kept in `with_host` for the answer.
  std::string id = prefix_ + std::to_string(next_id_++);
  phone.with_host = WithHost{id, std::move(asked.browse.request_id), asked.at};
  with_host_.emplace(id, connection_id);
  asked.browse.request_id = std::move(id);
  return std::move(asked.browse);
}

std::optional<link::BrowseLibraryForwarded> PhoneBrowses::send_waiting(
    const std::string& connection_id, Phone& phone, Clock::time_point now) {
  if (!phone.waiting) return std::nullopt;
  Asked waiting = std::move(*phone.waiting);
  phone.waiting.reset();
  // The time counts from when the phone asked, not from when the host became free, so a request
  // that waited too long is dropped.
  if (past(waiting.at, now)) return std::nullopt;
  return send(connection_id, phone, std::move(waiting));
}

void PhoneBrowses::give_up(Phone& phone) {
  if (!phone.with_host) return;
  // Without its `with_host_` entry, a later answer to this id is recognised by handed_out and goes
  // to nobody.
  with_host_.erase(phone.with_host->forwarded_id);
  phone.with_host.reset();
}

std::optional<link::BrowseLibraryForwarded> PhoneBrowses::ask(const std::string& connection_id,
                                                              link::BrowseLibraryForwarded browse,
                                                              Clock::time_point now) {
  std::lock_guard lock(mutex_);
  Phone& phone = phones_[connection_id];
  if (phone.with_host && past(phone.with_host->asked, now)) give_up(phone);
  Asked asked{std::move(browse), now};
  if (phone.with_host) {
    phone.waiting = std::move(asked);
    return std::nullopt;
  }
  phone.waiting.reset();  // older than this one, which goes now
  return send(connection_id, phone, std::move(asked));
}

PhoneBrowses::Answer PhoneBrowses::answer(std::string_view forwarded_id, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  Answer out;
  auto it = with_host_.find(std::string(forwarded_id));
  // An id handed out here but no longer open marks a late answer; one that was not handed out here
  // goes to every phone.
  if (it == with_host_.end()) {
    out.page.to = handed_out(forwarded_id) ? Delivery::To::nobody : Delivery::To::every_phone;
    return out;
  }
  const std::string connection_id = std::move(it->second);
  with_host_.erase(it);
  out.page.connection_id = connection_id;
  auto phone_it = phones_.find(connection_id);
  if (phone_it == phones_.end()) {
    out.page.to = Delivery::To::nobody;
    return out;
  }
  Phone& phone = phone_it->second;
  if (!phone.with_host || phone.with_host->forwarded_id != forwarded_id) {
    out.page.to = Delivery::To::nobody;
    return out;
  }
  WithHost sent = std::move(*phone.with_host);
  phone.with_host.reset();
  // A late page is withheld, but the phone's turn is over either way and its waiting request can
  // go out below.
  if (past(sent.asked, now)) {
    out.page.to = Delivery::To::nobody;
  } else {
    out.page = Delivery{Delivery::To::one_phone, connection_id, std::move(sent.phone_id)};
  }
  out.next = send_waiting(connection_id, phone, now);
  if (!phone.with_host && !phone.waiting) phones_.erase(phone_it);
  return out;
}

std::optional<link::BrowseLibraryForwarded> PhoneBrowses::expire(const std::string& connection_id,
                                                                 Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = phones_.find(connection_id);
  if (it == phones_.end()) return std::nullopt;
  Phone& phone = it->second;
  if (!phone.with_host || !past(phone.with_host->asked, now)) return std::nullopt;
  give_up(phone);
  auto next = send_waiting(connection_id, phone, now);
  // send_waiting leaves nothing waiting, whether it sent or dropped the request, so checking
  // `with_host` is enough.
  if (!phone.with_host) phones_.erase(it);
  return next;
}

std::optional<PhoneBrowses::Clock::time_point> PhoneBrowses::deadline(
    const std::string& connection_id) const {
  std::lock_guard lock(mutex_);
  auto it = phones_.find(connection_id);
  if (it == phones_.end()) return std::nullopt;
  const auto& with_host = it->second.with_host;
  if (!with_host) return std::nullopt;
  return with_host->asked + give_up_;
}

void PhoneBrowses::unsent(const std::string& connection_id, std::string_view forwarded_id) {
  std::lock_guard lock(mutex_);
  auto it = phones_.find(connection_id);
  if (it == phones_.end()) return;
  const auto& with_host = it->second.with_host;
  // The id check keeps a late report from cancelling a newer request. On a match the waiting
  // request is dropped as well.
  if (!with_host || with_host->forwarded_id != forwarded_id) return;
  give_up(it->second);
  phones_.erase(it);
}

void PhoneBrowses::forget(const std::string& connection_id) {
  std::lock_guard lock(mutex_);
  auto it = phones_.find(connection_id);
  if (it == phones_.end()) return;
  give_up(it->second);
  phones_.erase(it);
}

std::size_t PhoneBrowses::phones() const {
  std::lock_guard lock(mutex_);
  return phones_.size();
}

// One of the ids this server has handed out: its prefix and a number it has reached.
bool PhoneBrowses::handed_out(std::string_view id) const {
  if (!id.starts_with(prefix_)) return false;
  id.remove_prefix(prefix_.size());
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), n);
  // from_chars would accept leading zeros, which std::to_string does not write. With `next_id_` at
  // 5, "4" passes while "04" and "5" do not.
  const bool canonical = !id.empty() && (id.size() == 1 || id.front() != '0');
  return canonical && ec == std::errc() && end == id.data() + id.size() && n < next_id_;
}

}  // namespace orv::server
