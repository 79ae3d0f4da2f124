#include "shell/alsa_midi.hpp"

#include <alsa/asoundlib.h>
#include <fmt/format.h>
#include <poll.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/library_messages.hpp"
#include "core/log.hpp"

namespace orv::shell {

namespace {

constexpr int kPollMs = 200;
constexpr long kDecodeBuffer = 256;

std::string port_id(int client, int port) {
  return fmt::format("{}:{}", client, port);
}

// The library prints its own diagnostics on stderr in a format of its own. Ours collects what it
// says during the MIDI layer's own calls on this thread, so the layer can drop what repeats its
// own message and log the rest as "midi" lines; anything it says elsewhere (other users of the
// library) is one "alsa: " line.
thread_local std::vector<std::string>* t_collected = nullptr;

void on_library_message(const char*, int, const char*, int err, const char* format, ...) {
  if (library_messages_quiet()) return;
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::string message(text);
  if (err != 0) message += fmt::format(": {}", snd_strerror(err));
  if (t_collected != nullptr) {
    t_collected->push_back(std::move(message));
    return;
  }
  log_line("alsa", message);
}

void route_library_messages() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(on_library_message); });
}

// What the library says on this thread while alive. `finish` writes each line once with the
// MIDI prefix, leaving out those that end in the reason our own message gives.
class LibraryMessages {
 public:
  LibraryMessages() : outer_(t_collected) {
    route_library_messages();
    t_collected = &lines_;
  }
  ~LibraryMessages() { finish({}); }
  LibraryMessages(const LibraryMessages&) = delete;
  LibraryMessages& operator=(const LibraryMessages&) = delete;

  void finish(std::string_view our_reason) {
    t_collected = outer_;
    std::set<std::string> written;
    for (const auto& line : lines_) {
      if (!our_reason.empty() && std::string_view(line).ends_with(our_reason)) continue;
      if (written.insert(line).second) log_line("midi", "ALSA: " + line);
    }
    lines_.clear();
  }

 private:
  std::vector<std::string>* outer_;
  std::vector<std::string> lines_;
};

}  // namespace

struct AlsaMidiSource::Impl {
  snd_seq_t* seq = nullptr;
  snd_midi_event_t* decoder = nullptr;
  int own_client = -1;
  int own_port = -1;
  std::set<std::pair<int, int>> connected;

  ~Impl() {
    if (decoder) snd_midi_event_free(decoder);
    if (seq) snd_seq_close(seq);
  }

  // Every port another client lets us read from and subscribe to, connected to our port.
  std::vector<midi::MidiPort> scan() {
    std::vector<midi::MidiPort> ports;
    std::set<std::pair<int, int>> seen;
    snd_seq_client_info_t* client;
    snd_seq_port_info_t* port;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq, client) >= 0) {
      const int c = snd_seq_client_info_get_client(client);
      if (c == own_client || c == SND_SEQ_CLIENT_SYSTEM) continue;
      snd_seq_port_info_set_client(port, c);
      snd_seq_port_info_set_port(port, -1);
      while (snd_seq_query_next_port(seq, port) >= 0) {
        const unsigned caps = snd_seq_port_info_get_capability(port);
        const unsigned need = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
        if ((caps & need) != need || (caps & SND_SEQ_PORT_CAP_NO_EXPORT)) continue;
        if (!(snd_seq_port_info_get_type(port) & SND_SEQ_PORT_TYPE_MIDI_GENERIC)) continue;
        const int p = snd_seq_port_info_get_port(port);
        seen.insert({c, p});
        if (!connected.contains({c, p}) && snd_seq_connect_from(seq, own_port, c, p) >= 0) {
          connected.insert({c, p});
        }
        const char* name = snd_seq_port_info_get_name(port);
        ports.push_back({port_id(c, p), name ? name : ""});
      }
    }
    std::erase_if(connected, [&](const auto& cp) { return !seen.contains(cp); });
    return ports;
  }
};

AlsaMidiSource::AlsaMidiSource() = default;

AlsaMidiSource::~AlsaMidiSource() {
  stop();
}

std::expected<std::vector<midi::MidiPort>, std::string> AlsaMidiSource::start(
    midi::MidiInputListener& listener) {
  if (running_) return std::unexpected(std::string("MIDI input already started"));
  auto impl = std::make_unique<Impl>();
  LibraryMessages library;
  if (int e = snd_seq_open(&impl->seq, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK); e < 0) {
    impl->seq = nullptr;
    // The library's own line ("open /dev/snd/seq failed: ...") says no more than ours.
    library.finish(snd_strerror(e));
    return std::unexpected(fmt::format("cannot open the ALSA sequencer: {}", snd_strerror(e)));
  }
  snd_seq_set_client_name(impl->seq, "Orvella");
  impl->own_client = snd_seq_client_id(impl->seq);
  impl->own_port = snd_seq_create_simple_port(
      impl->seq, "Orvella input", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
      SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  if (impl->own_port < 0) {
    return std::unexpected(
        fmt::format("cannot create a MIDI input port: {}", snd_strerror(impl->own_port)));
  }
  // Port starts and exits arrive on the same port as the messages.
  snd_seq_connect_from(impl->seq, impl->own_port, SND_SEQ_CLIENT_SYSTEM,
                       SND_SEQ_PORT_SYSTEM_ANNOUNCE);
  if (snd_midi_event_new(kDecodeBuffer, &impl->decoder) < 0) {
    return std::unexpected(std::string("cannot create the MIDI decoder"));
  }
  snd_midi_event_no_status(impl->decoder, 1);  // every message with its own status byte
  auto first = impl->scan();
  impl_ = std::move(impl);
  running_ = true;
  reader_ = std::thread([this, &listener] {
    Impl& s = *impl_;
    const int count = snd_seq_poll_descriptors_count(s.seq, POLLIN);
    std::vector<pollfd> fds(static_cast<size_t>(count));
    snd_seq_poll_descriptors(s.seq, fds.data(), static_cast<unsigned>(count), POLLIN);
    unsigned char bytes[kDecodeBuffer];
    while (running_) {
      if (poll(fds.data(), fds.size(), kPollMs) <= 0) continue;
      snd_seq_event_t* ev = nullptr;
      bool ports_moved = false;
      while (running_ && snd_seq_event_input(s.seq, &ev) >= 0 && ev) {
        switch (ev->type) {
          case SND_SEQ_EVENT_PORT_START:
          case SND_SEQ_EVENT_PORT_EXIT:
          case SND_SEQ_EVENT_PORT_CHANGE:
          case SND_SEQ_EVENT_CLIENT_EXIT:
            ports_moved = true;
            break;
          case SND_SEQ_EVENT_SYSEX:
            break;  // never forwarded
          default: {
            snd_midi_event_reset_decode(s.decoder);
            const long n = snd_midi_event_decode(s.decoder, bytes, sizeof bytes, ev);
            if (n > 0) {
              listener.on_message(port_id(ev->source.client, ev->source.port),
                                  std::span<const std::uint8_t>(bytes, static_cast<size_t>(n)));
            }
          }
        }
      }
      if (ports_moved && running_) listener.on_ports_changed(s.scan());
    }
  });
  return first;
}

void AlsaMidiSource::stop() {
  if (!running_.exchange(false)) return;
  if (reader_.joinable()) reader_.join();
  impl_.reset();
}

}  // namespace orv::shell
