#pragma once
// The real program for the DJ benchmarks: the whole-program benchmarks' launcher on a data folder
// of its own (the program plays to its null output device where the machine has no sound card).
#include <cstdlib>
#include <string>

#include "app/console_program.hpp"
#include "dj_test_audio.hpp"

namespace orv::dj::bench {

using orv::bench::HeadlessProgram;

// A benchmark's setting from the environment, or `fallback`.
inline std::string bench_setting(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : fallback;
}

}  // namespace orv::dj::bench
