#pragma once
// Running a helper program with a request on its standard input and collecting what it writes,
// within a deadline. The request never appears on the command line.
#include <chrono>
#include <expected>
#include <string>
#include <vector>

namespace orv::server {

struct ProcessOutput {
  std::string out;
  std::string err;
  int exit_status = 0;  // the exit code, or 128 + signal
};

enum class ProcessFailure { spawn, no_input, input_write, timed_out, wait };

struct ProcessError {
  ProcessFailure kind;
  std::string system_text;  // the system's own text, when there is one
};

// Starts `argv[0]` (a path, not searched for) with `argv`, writes `input` to its standard input
// and closes it, then waits, checking every `poll` and collecting its output meanwhile. Past
// `deadline` the process is killed and reaped.
std::expected<ProcessOutput, ProcessError> run_process(const std::vector<std::string>& argv,
                                                       const std::string& input,
                                                       std::chrono::milliseconds deadline,
                                                       std::chrono::milliseconds poll);

}  // namespace orv::server
