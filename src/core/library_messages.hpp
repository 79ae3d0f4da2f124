#pragma once
// The system audio libraries (ALSA, libjack) write their own messages to stderr or to the
// handler the program installs. While a `QuietLibraryMessages` lives on a thread, what they say
// on that thread is dropped: a probe of every device the machine might have says a lot that
// means nothing to a host ("cannot find card '0'", "Unknown PCM cards.pcm.front", ...).
namespace orv {

class QuietLibraryMessages {
 public:
  QuietLibraryMessages();
  ~QuietLibraryMessages();
  QuietLibraryMessages(const QuietLibraryMessages&) = delete;
  QuietLibraryMessages& operator=(const QuietLibraryMessages&) = delete;
};

// True on a thread where a QuietLibraryMessages lives; the handlers of the libraries' messages
// ask it.
bool library_messages_quiet();

}  // namespace orv
