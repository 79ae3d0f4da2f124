// The interface's own sound: the bytes of an audio file it picked for a pad or the looper, and
// its mixed audio pushed into the DJ engine's master or headphone cue.
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/commands/dj_parts.hpp"
#include "app/dj/aux_audio.hpp"
#include "app/dj/dj_host.hpp"
#include "core/regular_file.hpp"
#include "core/text.hpp"
#include "dj/engine/snapshot.hpp"

namespace orv::app {

namespace {

using nlohmann::ordered_json;

constexpr std::uint64_t kMaxAudioFileBytes = 50ull * 1024 * 1024;

std::string read_error_text(const std::string& path, int err) {
  return fmt::format("cannot read {}: {}", echoed(path), std::strerror(err));
}

Result read_audio_file(const std::string& path) {
  // Only a regular file, read from the descriptor that was checked: a FIFO or a device would
  // hold the blocking pool's thread for good.
  auto file = open_regular_file(path);
  if (!file) {
    // A folder, a FIFO, a socket or a device: the pads and the looper take files only.
    if (is_not_regular_file(file.error()))
      return std::unexpected(fmt::format("not a file: {}", echoed(path)));
    return std::unexpected(read_error_text(path, file.error().value()));
  }
  const auto size = file->size();
  if (size > kMaxAudioFileBytes) {
    return std::unexpected(fmt::format("{} is {} MB — soundboard/looper files are capped at 50 MB",
                                       echoed(path), size / (1024 * 1024)));
  }
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(file->fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(read_error_text(path, errno));
    }
    if (n == 0) break;
    // A file that grew past the cap while being read is refused like one that was too big.
    if (bytes.size() + static_cast<std::size_t>(n) > kMaxAudioFileBytes)
      return std::unexpected(fmt::format(
          "{} is over 50 MB — soundboard/looper files are capped at 50 MB", echoed(path)));
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ordered_json out = ordered_json::array();
  out.get_ref<ordered_json::array_t&>().reserve(bytes.size());
  for (const char ch : bytes) out.push_back(static_cast<unsigned char>(ch));
  return out;
}

Result aux_push(CommandContext& c, DjHostState& state) {
  auto engine = dj_engine_handle(state);
  if (!engine) return std::unexpected(engine.error());
  if (!engine_is_running(**engine)) return std::unexpected(std::string(kNoEngineText));

  const shell::Call& call = c.raw();
  const bool cue = is_cue_route(call.header("x-aux-route"));
  if (cue && !dj::engine_read_snapshot(**engine).cue.active) {
    return std::unexpected("Headphone output is unavailable");
  }
  // An empty block is the interface asking whether its audio is taken.
  if (!call.body.is_raw() || call.body.bytes().empty()) return nullptr;
  const auto rate = parse_aux_rate(call.header("x-aux-rate"));
  if (!rate) return std::unexpected("dj_aux_push: missing x-aux-rate header");

  const std::vector<float> input = floats_from_bytes(call.body.bytes());
  // More than the ring can take now would be dropped anyway; converting only that much keeps a
  // push from allocating more than the ring holds.
  std::size_t room = 0;
  {
    auto ring = cue ? (*engine)->aux_cue.lock() : (*engine)->aux_main.lock();
    room = ring->free_slots() / 2;
  }
  std::vector<float> converted;
  {
    auto resampler = cue ? state.aux_cue.lock() : state.aux_main.lock();
    resample_aux_block(*resampler, *rate, (*engine)->sample_rate, input, room, converted);
  }
  if (auto pushed = dj::engine_push_aux(**engine, converted, cue ? 1 : 0); !pushed) {
    return std::unexpected(dj::display(pushed.error()));
  }
  return nullptr;
}

}  // namespace

void register_dj_audio_commands(CommandRegistry& registry) {
  registry.task("dj_read_audio_file", "read task failed: {}", [](CommandContext& c) -> Result {
    const auto path = c.arg<std::string>("path");
    return c.blocking([&] { return read_audio_file(path); });
  });

  registry.immediate("dj_aux_push", {"state"}, [](CommandContext& c, DjHostState& state) -> Result {
    return aux_push(c, state);
  });
}

}  // namespace orv::app
