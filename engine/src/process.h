// The one way the engine starts a child process: an argument vector, a
// working directory, what each standard stream does, environment additions,
// and whether it leads a process group of its own. Output pipes are drained
// with poll(), so no amount of output can deadlock; the child sees only
// descriptors 0, 1 and 2; it is always reaped. A run ends when the child
// exits: what it left in the pipes is read, and a process it left behind
// that still holds them (a hook's background job, a server an agent
// started) is not waited for. A wait for a child can be interrupted (see
// set_interrupt_check), and a host may run other work while it lasts (see
// set_wait_lock).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.h"
#include "result.h"

namespace quarnet {

// Standard input: the parent's own descriptor, /dev/null (a read sees end
// of file at once), or a pipe the parent writes `input` to and then closes.
enum class InputMode {
  Inherit,
  Null,
  Feed,
};

// Standard output and standard error.
enum class OutputMode {
  Inherit,       // the parent's own descriptor
  Null,          // /dev/null
  Capture,       // a pipe read by the parent
  ParentStderr,  // the parent's standard error (a child's output kept off the parent's result)
};

struct ProcessSpec {
  std::vector<std::string> argv;  // argv[0] is looked up on PATH
  std::string cwd;                // empty: the parent's working directory
  InputMode in = InputMode::Null;
  OutputMode out = OutputMode::Capture;
  OutputMode err = OutputMode::Capture;
  // What a Feed standard input delivers. It is written in the same poll loop
  // that drains the outputs, so neither side can block the other; a child
  // that stops reading early simply gets no more of it.
  std::string input;
  // When set, a child still running this long after its start is ended
  // (SIGTERM, then SIGKILL after kInterruptGrace) and the call fails with
  // ETIMEDOUT. For helpers that must answer at once (a clipboard reader, a
  // URL opener), never for the work itself.
  std::optional<std::chrono::milliseconds> time_limit;
  // Set (or replace) these variables in the child's inherited environment.
  std::vector<std::pair<std::string, std::string>> env;
  // Called with each chunk read from a captured stream as it arrives
  // (1 = stdout, 2 = stderr). When set, captured bytes are handed only to the
  // callback and not kept in ProcessResult.
  std::function<void(int, std::string_view)> on_output;
  // Called once the child has started, before any output is read.
  std::function<void()> on_spawned;
  // Start the child as the leader of a process group of its own, so that
  // ending it ends everything it started (its tool calls, a pipeline): the
  // whole group gets SIGTERM, then SIGKILL after kInterruptGrace. The
  // terminal's signals (Ctrl-C) then reach only the caller, which ends the
  // group itself. A process outside the terminal's foreground group that
  // reads the terminal is stopped, so an inherited standard input that is a
  // terminal becomes /dev/null. For children that never talk to the user;
  // an interactive one stays in the caller's group.
  bool own_group = false;
};

// The longest text that can be one command-line argument: Linux refuses any
// single argument of 128 KiB or more (the terminating NUL included). Longer
// text travels on standard input.
inline constexpr size_t kMaxArgumentBytes = 128 * 1024 - 1;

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

// Runs the child to completion. Fails with the system error when the child
// cannot be started or waited for, or when reading a captured stream fails
// (the child is still reaped first). Fails with EINTR, starting nothing, when
// the interrupt check answers true before the start, and, after ending the
// child, when it answers true during the wait.
Result<ProcessResult, SysError> run_process(const ProcessSpec& spec);

// Asked before each child starts and at least every 100 ms while a call
// waits for one: true when the call must stop now (for example, the user
// pressed Ctrl-C). The child is then sent SIGTERM, and SIGKILL when it has
// not ended within kInterruptGrace; it is reaped either way. The check stays
// true until whoever installed it has handled the interrupt, so every layer
// above stops at once. Set once per process; with none, nothing interrupts.
using InterruptCheck = bool (*)();
void set_interrupt_check(InterruptCheck check);
inline constexpr std::chrono::milliseconds kInterruptCheckInterval{100};
inline constexpr std::chrono::milliseconds kInterruptGrace{1500};

// Whether the installed check asks to stop (false when there is none, and
// while an InterruptsDeferred lives on this thread).
bool interrupt_requested();

// While one lives on the calling thread, the interrupt check is not asked:
// a clean-up that must run to its end (aborting a rebase the engine started,
// so that Ctrl-C never leaves one half done) starts and waits for its
// children even after Ctrl-C. The interrupt stays pending and stops the call
// as soon as the clean-up is over. Keep such clean-ups short.
class InterruptsDeferred {
 public:
  InterruptsDeferred();
  ~InterruptsDeferred();
  InterruptsDeferred(const InterruptsDeferred&) = delete;
  InterruptsDeferred& operator=(const InterruptsDeferred&) = delete;
};

// A host that runs the engine under a lock of its own (an interpreter lock)
// lets it go while a call waits: `release` is called on the waiting thread
// once a child has started (or a sleep begins), and `reacquire` once the
// child has been reaped (or the sleep is over). Nothing in between runs host
// code but the interrupt check, which is then called with the lock released
// and takes it for itself when it needs it. Set once per process; with none,
// nothing is released.
struct WaitLock {
  void (*release)() = nullptr;
  void (*reacquire)() = nullptr;
};
void set_wait_lock(WaitLock lock);

// Sleeps for `duration`, asking the interrupt check at least every 100 ms.
// False when interrupted (at once, without sleeping the rest).
bool sleep_interruptible(std::chrono::milliseconds duration);

}  // namespace quarnet
