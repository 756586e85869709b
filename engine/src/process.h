// The one way the engine starts a child process: an argument vector, a
// working directory, what each standard stream does, and environment
// additions. Output pipes are drained with poll(), so no amount of output can
// deadlock; the child sees only descriptors 0, 1 and 2; it is always reaped.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.h"
#include "result.h"

namespace quarnet {

enum class StreamMode {
  Inherit,  // the parent's own descriptor
  Null,     // /dev/null
  Capture,  // a pipe read by the parent
};

struct ProcessSpec {
  std::vector<std::string> argv;  // argv[0] is looked up on PATH
  std::string cwd;                // empty: the parent's working directory
  StreamMode in = StreamMode::Null;
  StreamMode out = StreamMode::Capture;
  StreamMode err = StreamMode::Capture;
  // When set, these bytes are written to the child's standard input, which
  // is then closed; `in` is not used. A child that exits without reading
  // them all ends the writing (the caller must ignore SIGPIPE, as CPython
  // does).
  std::optional<std::string> input;
  // Set (or replace) these variables in the child's inherited environment.
  std::vector<std::pair<std::string, std::string>> env;
  // Called with each chunk read from a captured stream as it arrives
  // (1 = stdout, 2 = stderr). When set, captured bytes are handed only to the
  // callback and not kept in ProcessResult.
  std::function<void(int, std::string_view)> on_output;
  // Called once the child has started, before any output is read.
  std::function<void()> on_spawned;
};

struct ExitStatus {
  bool signaled = false;
  int code = 0;    // exit code when !signaled
  int signal = 0;  // terminating signal when signaled
  bool success() const { return !signaled && code == 0; }
};

struct ProcessResult {
  ExitStatus status;
  std::string out;  // raw bytes
  std::string err;  // raw bytes
};

// Runs the child to completion. Fails only when the child cannot be started
// or waited for.
Result<ProcessResult, SysError> run_process(const ProcessSpec& spec);

}  // namespace quarnet
