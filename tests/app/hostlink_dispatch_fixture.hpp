#pragma once
// The request bench with the server-message handler on top: messages are handed to the handler
// as the LAN link (or the relay link) delivered them, over the application's real shared
// states, so replies land in that recording link and broadcasts in both.
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app/hostlink_dispatch.hpp"
#include "app/request_fixture.hpp"
#include "link/server_message.hpp"

namespace orv::dispatchtest {

class DispatchFixture : public reqtest::RequestFixture {
 protected:
  DispatchFixture();

  // Handles one message as the named link ("lan" or "cloud") delivered it.
  void deliver(link::ServerToHostMessage message, std::string_view from = "lan");

  // Payloads of every event of that name, in order.
  std::vector<nlohmann::ordered_json> payloads(std::string_view event);
  // The one event of that name (fails the test unless there is exactly one).
  nlohmann::ordered_json only_event(std::string_view event);
  void clear_events() { events_.take(); }
  // `add_song_request` for the singer, who joins the line first when not there yet.
  std::string queue_song(std::string_view singer, std::string_view artist, std::string_view title);

  std::shared_ptr<hostlink::ServerMessageHandler> handler_;
};

}  // namespace orv::dispatchtest
