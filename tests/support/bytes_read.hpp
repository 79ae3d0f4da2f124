#pragma once
// How much a process has read so far, from files and sockets alike (the "rchar" line of
// /proc/<pid>/io): a test of a reader that must stop short of a large file compares it before
// and after, and a test of the real program waits on it to see the program's work under way.
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace orv::testing {

// 0 when the process is gone or its counters cannot be read.
inline std::uint64_t bytes_read_by(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

inline std::uint64_t bytes_read_so_far() {
  return bytes_read_by(::getpid());
}

}  // namespace orv::testing
