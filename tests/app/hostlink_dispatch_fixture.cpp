/*
 * Feeds server messages to one handler built over the shared states and reads back the recorded
 * events. A delivery picks the link by name, puts it in a context with the database path and a
 * relay flag, and runs the handler; the event helpers then filter the recording by name.
 */
#include "app/hostlink_dispatch_fixture.hpp"

#include "rotation/line.hpp"
#include "server/local_server.hpp"

namespace orv::dispatchtest {

DispatchFixture::DispatchFixture()
    : handler_(app::make_server_message_handler(states(), events_, clock_)) {}

void DispatchFixture::deliver(link::ServerToHostMessage message, std::string_view from) {
  std::shared_ptr<show::HostLink> link;
  {
    // The server lock ends with this block, so the handler runs without it, while the shared_ptr
    // keeps the link alive.
    auto s = server().lock();
    link = from == "cloud" ? s->cloud_client : s->lan_client;
  }
  ASSERT_TRUE(link) << "no link " << from;
  const hostlink::LinkContext context{*link, db_path(), from == "cloud"};
  handler_->handle(std::move(message), context);
}

std::string DispatchFixture::queue_song(std::string_view singer, std::string_view artist,
                                        std::string_view title) {
  if (!rotation::find_line_singer_by_name(show().lock()->line, singer)) add_singer(singer);
  return request(singer, artist, title);
}

std::vector<nlohmann::ordered_json> DispatchFixture::payloads(std::string_view event) {
  std::vector<nlohmann::ordered_json> out;
  for (const auto& e : events_.events())
    if (e.name == event) out.push_back(e.payload);
  return out;
}

nlohmann::ordered_json DispatchFixture::only_event(std::string_view event) {
  auto all = payloads(event);
  EXPECT_EQ(all.size(), 1u) << "events named " << event;
  // EXPECT_EQ does not stop the test, so an empty list needs a null value here.
  return all.empty() ? nlohmann::ordered_json() : all.front();
}

}  // namespace orv::dispatchtest
