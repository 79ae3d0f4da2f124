// The end of the show: the session file is written once, before anything else of the close,
// with what the show held at that moment; then the local server and the relay link are let go.
#include <gtest/gtest.h>

#include <atomic>

#include "app/startup_harness.hpp"
#include "server/local_server.hpp"
#include "show/session_document.hpp"
#include "show/session_file.hpp"

namespace orv::app {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::StartedApp;
using testing::TempHome;

std::string saved_kj_name(const fs::path& session) {
  auto parsed = show::parse_session(read_text(session));
  if (!parsed) return "unreadable: " + parsed.error().text();
  return parsed->show.kj_name;
}

class FakeRelay final : public show::HostLink {
 public:
  explicit FakeRelay(std::atomic<bool>& released) : released_(released) {}
  ~FakeRelay() override { released_ = true; }
  bool connected() const override { return true; }
  void stop() override {}
  std::optional<std::string> show_id() const override { return std::nullopt; }
  std::optional<std::string> show_code() const override { return std::nullopt; }
  show::QueueOutcome try_queue(link::HostMessage) override { return show::QueueOutcome::Queued; }

 private:
  std::atomic<bool>& released_;
};

TEST(CloseShow, WritesTheSessionOnceBeforeTheOtherCloseSteps) {
  TempHome home;
  StartedApp app(home);
  app.start();  // the autosave waits an hour: only the close can write
  const fs::path session = app.app().paths().session_path;
  ASSERT_FALSE(fs::exists(session));

  std::string seen_by_step;
  app.app().add_close_step([&] { seen_by_step = saved_kj_name(session); });
  std::atomic<bool> relay_released{false};
  app.app().states().local_server->lock()->cloud_client =
      std::make_shared<FakeRelay>(relay_released);

  app.app().states().show->lock()->kj_name = "Last seconds";
  app.app().close_show();

  EXPECT_EQ(saved_kj_name(session), "Last seconds");
  EXPECT_EQ(seen_by_step, "Last seconds") << "the session was saved before the close steps ran";
  EXPECT_TRUE(relay_released);
  EXPECT_EQ(app.app().states().local_server->lock()->cloud_client, nullptr);

  // Once only: a second close (the signal after the window, say) writes nothing.
  app.app().states().show->lock()->kj_name = "After the close";
  seen_by_step.clear();
  app.app().close_show();
  EXPECT_EQ(saved_kj_name(session), "Last seconds");
  EXPECT_EQ(seen_by_step, "");
}

// A last save that cannot be written loses what changed since the previous one: the close
// answers why, naming the file, for the exit status; the close steps still run.
TEST(CloseShow, AFailedLastSaveAnswersTheFileAndTheReason) {
  TempHome home;
  StartedApp app(home);
  app.start();
  const fs::path session = app.app().paths().session_path;
  fs::create_directories(show::session_temp_path(session));  // its name is taken by a folder
  bool step_ran = false;
  app.app().add_close_step([&] { step_ran = true; });
  app.app().states().show->lock()->kj_name = "Lost";

  ::testing::internal::CaptureStderr();
  auto closed = app.app().close_show();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), "The show could not be saved to " + session.string() +
                                " when it closed: cannot create " +
                                show::session_temp_path(session).string() +
                                ": Is a directory. The changes since the last save are lost.");
  EXPECT_NE(err.find("setup: " + closed.error()), std::string::npos) << err;
  EXPECT_TRUE(step_ran);
  EXPECT_FALSE(fs::exists(session));
  EXPECT_TRUE(app.app().close_show()) << "only the first close saves";
}

TEST(CloseShow, ARefusedFileLeftInPlaceIsNotOverwritten) {
  TempHome home;
  fs::create_directories(home.data());
  const fs::path session = home.data() / "session_state.json";
  testing::write_text(session, "{broken");
  // Every quarantine name is taken, so the refused file has to stay where it is.
  ManualClock clock(SysTime{std::chrono::seconds(1700000000)});
  for (int n = 1; n <= 1000; ++n) {
    const std::string suffix = n > 1 ? "-" + std::to_string(n) : "";
    testing::write_text(home.data() / ("session_state.corrupt-20231114-221320" + suffix + ".json"),
                        "taken");
  }
  StartedApp app(home);
  SetupOptions o = app.options();
  o.clock = &clock;
  ::testing::internal::CaptureStderr();
  app.start(std::move(o));
  ::testing::internal::GetCapturedStderr();

  auto note = app.call("take_session_recovery_note");
  EXPECT_EQ(note.value, "Your previous session file was unreadable. A fresh show started.");
  app.app().states().show->lock()->kj_name = "Fresh";
  app.app().close_show();
  EXPECT_EQ(read_text(session), "{broken");
}

}  // namespace
}  // namespace orv::app
