/*
 * Sets a DJ host on top of the command fixture and gives tests a view into it. Commands enter
 * through the registry, the engine takes them when a test pulls the master device, and the
 * snapshot helpers then read the result. Thread bodies pass through a gate that counts or refuses
 * them; those records are shared with the host's threads, so finished_mutex_ guards them. The
 * destructor must shut the host down while the members still exist, because the wrapped bodies
 * write to them.
 */
#include "app/dj_fixture.hpp"

#include <mutex>
#include <system_error>

#include "app/commands/dj.hpp"
#include "app/dj/dj_settings.hpp"

namespace orv::testing {

namespace out = playback::output;

namespace {

out::NullDeviceSpec device(std::string name, std::uint32_t rate) {
  out::NullDeviceSpec d;
  d.name = std::move(name);
  d.sample_rate = rate;
  return d;
}

}  // namespace

DjFixture::DjFixture(app::DjHostTimings timings) : CommandFixture(TestStates{.audio = true}) {
  // The order of this list fixes the indexes kSpeakers 0, kPhones 1 and kKaraoke 2; moving an
  // entry would make tests pull and count the wrong device.
  host_ = std::make_shared<out::NullAudioHost>(
      std::vector<out::NullDeviceSpec>{device("Speakers", 48000), device("Phones", 44100),
                                       device("Karaoke", 48000)},
      kSpeakers, out::NullAudioHost::Clocking::Manual);
  app::DjHostEnv env;
  env.events = &events_;
  env.audio_host = host_;
  env.db = states().shared<app::DbStateCell>();
  env.timings = timings;
  env.thread_gate = [this](std::string_view purpose, app::DjThreadBody body) -> app::DjThreadBody {
    if (!refused_purpose_.empty() && purpose == refused_purpose_) {
      // A refusing gate may keep what it was given: nothing the body holds is stopped by the
      // body's end.
      std::lock_guard g(finished_mutex_);
      refused_bodies_.push_back(std::move(body));
      // The same error std::thread raises when the system has no thread to give, so the host meets
      // a realistic failure.
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    {
      std::lock_guard g(finished_mutex_);
      ++started_[std::string(purpose)];
    }
    return [this, purpose = std::string(purpose),
            body = std::move(body)](std::stop_token stop) mutable {
      // Runs without the lock, since a long-lived body would otherwise block the counters and
      // further starts. The count rises only once the body has returned.
      body(stop);
      std::lock_guard g(finished_mutex_);
      ++finished_[purpose];
    };
  };
  dj_ = std::make_shared<app::DjHostState>(std::move(env));
  states().manage(dj_);
  app::register_dj_commands(registry());
}

DjFixture::~DjFixture() {
  app::shutdown_dj_host(*dj_);
  std::vector<app::DjThreadBody> refused;
  {
    std::lock_guard g(finished_mutex_);
    // Swapped out under the lock but destroyed after it is released, when the destructor's scope
    // ends, so whatever the bodies own is let go without the mutex held.
    refused.swap(refused_bodies_);
  }
}

int DjFixture::started_threads(std::string_view purpose) {
  std::lock_guard g(finished_mutex_);
  auto it = started_.find(purpose);
  return it == started_.end() ? 0 : it->second;
}

int DjFixture::finished_threads(std::string_view purpose) {
  std::lock_guard g(finished_mutex_);
  auto it = finished_.find(purpose);
  return it == finished_.end() ? 0 : it->second;
}

std::size_t DjFixture::pending_commands() {
  auto e = engine();
  if (!e) return 0;
  // The ring reports its free slots, so the rest are waiting commands: one short of
  // kCommandRingSize gives 1. No engine also gives 0.
  return dj::kCommandRingSize - e->commands.lock()->free_slots();
}

dj::EngineSnapshot DjFixture::snapshot() {
  auto e = engine();
  if (!e) {
    // An ASSERT macro cannot be used in a function that returns a value, so the failure is
    // recorded and the test goes on with an empty snapshot.
    ADD_FAILURE() << "no engine";
    return {};
  }
  return dj::engine_read_snapshot(*e);
}

void DjFixture::start_engine() {
  // A failed ASSERT leaves only this helper; the calling test carries on.
  ASSERT_EQ(ok("dj_start"), nullptr);
  ASSERT_TRUE(engine());
}

void DjFixture::set_setting(std::string_view key, std::string_view value) {
  auto stored = app::upsert_app_setting(db(), key, std::string(value));
  ASSERT_TRUE(stored) << stored.error();
}

shell::Answer DjFixture::call_raw(std::string_view name, std::string bytes,
                                  shell::Headers headers) {
  shell::Call c;
  c.name = std::string(name);
  c.body = shell::Body::from_bytes(std::move(bytes));
  c.headers = std::move(headers);
  // The test has failed already when there is no answer.
  return test_app()
      .answer(std::move(c), std::chrono::seconds(20))
      .value_or(shell::Answer{false, "test: no answer"});
}

std::string DjFixture::write_wav(const std::string& name, const std::vector<float>& stereo,
                                 std::uint32_t rate) {
  const auto path = data_dir() / name;
  dj::testing::write_wav(path, stereo, 2, rate);
  return path.string();
}

std::vector<nlohmann::ordered_json> DjFixture::events_named(std::string_view name) const {
  std::vector<nlohmann::ordered_json> out;
  for (auto& e : events_.events()) {
    if (e.name == name) out.push_back(e.payload);
  }
  return out;
}

}  // namespace orv::testing
