/*
 * Replaces `opendir` and `fdopendir` for the whole test binary, calls the next definition of each,
 * and counts the folders that were opened successfully. The replacements are active all the time,
 * but they record only while a FolderReads has set `armed` and the root in the shared counter. The
 * flag is a quick check without the lock; the root and the counts are used under the mutex,
 * because folders may be opened from several threads.
 */
#include "folder_reads.hpp"

#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace orv::library::testing::folder_reads_detail {

struct Counter {
  std::mutex mutex;
  std::optional<std::filesystem::path> under;  // set while a FolderReads is alive
  std::map<std::string, int> counts;
};

inline std::atomic<bool> armed{false};

// A local static is built on first use, so a folder opened during static initialisation still
// finds a constructed counter.
inline Counter& counter() {
  static Counter c;
  return c;
}

inline void note(const std::filesystem::path& folder) {
  if (!armed.load()) return;
  Counter& c = counter();
  std::lock_guard<std::mutex> g(c.mutex);
  // The guard may have ended between the check of the flag and the lock.
  if (!c.under) return;
  const auto rel =
      std::filesystem::absolute(folder).lexically_normal().lexically_relative(*c.under);
  std::string text = rel.string();
  // Only a whole ".." component means outside; a folder named "..x" is still counted.
  if (text.empty() || text == ".." || text.starts_with("../")) return;
  // "Pop/" and "Pop" must share one count.
  if (text.size() > 1 && text.ends_with('/')) text.pop_back();
  ++c.counts[text];
}

// The definition the C library (or a sanitizer in front of it) gives `name`.
template <typename Fn>
Fn next_definition(const char* name) {
  void* symbol = ::dlsym(RTLD_NEXT, name);
  if (symbol == nullptr) std::abort();
  Fn fn;
  // Copies the bytes because `dlsym` returns an object pointer, not a function pointer.
  std::memcpy(&fn, &symbol, sizeof fn);
  return fn;
}

}  // namespace orv::library::testing::folder_reads_detail

namespace orv::library::testing {

FolderReads::FolderReads(const std::filesystem::path& under) {
  auto& c = folder_reads_detail::counter();
  std::lock_guard<std::mutex> g(c.mutex);
  if (c.under) throw std::logic_error("one FolderReads at a time");
  c.under = std::filesystem::absolute(under).lexically_normal();
  c.counts.clear();
  folder_reads_detail::armed.store(true);
}

FolderReads::~FolderReads() {
  folder_reads_detail::armed.store(false);
  auto& c = folder_reads_detail::counter();
  std::lock_guard<std::mutex> g(c.mutex);
  c.under.reset();
}

std::map<std::string, int> FolderReads::counts() const {
  auto& c = folder_reads_detail::counter();
  std::lock_guard<std::mutex> g(c.mutex);
  return c.counts;
}

}  // namespace orv::library::testing

extern "C" DIR* opendir(const char* name) {
  namespace detail = orv::library::testing::folder_reads_detail;
  using Fn = DIR* (*)(const char*);
  static const Fn next = detail::next_definition<Fn>("opendir");
  DIR* d = next(name);
  if (d != nullptr) detail::note(name);
  return d;
}

extern "C" DIR* fdopendir(int fd) {
  namespace detail = orv::library::testing::folder_reads_detail;
  using Fn = DIR* (*)(int);
  static const Fn next = detail::next_definition<Fn>("fdopendir");
  DIR* d = next(fd);
  // A descriptor carries no name, so the folder is read from its link under /proc, and only when
  // it will be counted.
  if (d != nullptr && detail::armed.load()) {
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0) detail::note(std::string(target, static_cast<std::size_t>(n)));
  }
  return d;
}
