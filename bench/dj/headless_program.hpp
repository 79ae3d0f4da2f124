#pragma once
// The real program for the DJ benchmarks: the whole-program benchmarks' launcher on a data folder
// of its own (the program plays to its null output device where the machine has no sound card).
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/console_program.hpp"
#include "dj_test_audio.hpp"

namespace orv::dj::bench {

namespace detail {
// The data folder, made before the program that is started on it.
struct DataFolder {
  dj::testing::TempDir data;
};
}  // namespace detail

class HeadlessProgram : private detail::DataFolder, public orv::bench::ConsoleProgram {
 public:
  // `cpus`: a CPU list for `taskset -c` ("0,1"), or empty to run wherever the system puts it.
  explicit HeadlessProgram(const std::string& cpus) : ConsoleProgram(data.path(), cpus) {}

  const std::filesystem::path& data_folder() const { return data.path(); }
};

// A benchmark's setting from the environment, or `fallback`.
inline std::string bench_setting(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : fallback;
}

}  // namespace orv::dj::bench
