// Child processes through posix_spawn (no fork of a large parent), with
// close-on-exec for everything but the standard streams, default signal
// dispositions and mask in the child, poll()-driven draining of the pipes,
// and reaping on every path. Waits never block longer than the interrupt
// check interval, so an interrupt is seen while the child runs. Linux and
// macOS differ in how pipes are made close-on-exec, how the child's other
// descriptors are closed, how a library reaches the environment, whether a
// process has a descriptor and how SIGPIPE is kept from a write; each of
// those has a branch per platform.
#include "process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <crt_externs.h>
#else
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>

#include "unique_fd.h"

#if !defined(__APPLE__)
extern char** environ;
#endif

namespace quarnet {

namespace {

struct Pipe {
  UniqueFd read, write;
};

int make_pipe(Pipe* p) {
  int fds[2];
#if defined(__APPLE__)
  // No pipe2: the flag follows at once, and children are spawned with
  // POSIX_SPAWN_CLOEXEC_DEFAULT, so none inherits these in between.
  if (::pipe(fds) != 0) return errno;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#else
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
#endif
  p->read = UniqueFd(fds[0]);
  p->write = UniqueFd(fds[1]);
  return 0;
}

char** parent_environment() {
#if defined(__APPLE__)
  return *_NSGetEnviron();  // a library cannot name `environ` there
#else
  return environ;
#endif
}

// The spawn attributes and file actions, destroyed only when initialised.
class SpawnSetup {
 public:
  SpawnSetup() = default;
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    if (have_actions_) posix_spawn_file_actions_destroy(&actions);
    if (have_attr_) posix_spawnattr_destroy(&attr);
  }
  int init() {
    if (int e = posix_spawn_file_actions_init(&actions)) return e;
    have_actions_ = true;
    if (int e = posix_spawnattr_init(&attr)) return e;
    have_attr_ = true;
    return 0;
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;

 private:
  bool have_actions_ = false;
  bool have_attr_ = false;
};

int add_output(posix_spawn_file_actions_t* fa, OutputMode mode, int target, const Pipe& p) {
  switch (mode) {
    case OutputMode::Inherit: return 0;
    case OutputMode::Null: return posix_spawn_file_actions_addopen(fa, target, "/dev/null", O_WRONLY, 0);
    case OutputMode::Capture: return posix_spawn_file_actions_adddup2(fa, p.write.get(), target);
    case OutputMode::ParentStderr: return posix_spawn_file_actions_adddup2(fa, 2, target);
  }
  return EINVAL;
}

// What the child's descriptors and working directory become; the error
// number of the first call that fails, or 0.
int add_file_actions(posix_spawn_file_actions_t* fa, const ProcessSpec& spec, InputMode input, const Pipe& in,
                     const Pipe& out, const Pipe& err) {
  if (input == InputMode::Null) {
    if (int e = posix_spawn_file_actions_addopen(fa, 0, "/dev/null", O_RDONLY, 0)) return e;
  } else if (input == InputMode::Feed) {
    if (int e = posix_spawn_file_actions_adddup2(fa, in.read.get(), 0)) return e;
  }
  if (int e = add_output(fa, spec.out, 1, out)) return e;
  if (int e = add_output(fa, spec.err, 2, err)) return e;
  // Nothing beyond the three standard streams reaches the child, whatever
  // the parent process (or libraries loaded into it) left open.
#if defined(__APPLE__)
  // POSIX_SPAWN_CLOEXEC_DEFAULT (set_spawn_attributes) closes everything
  // not named here; the streams the child shares with the parent are named.
  const bool to_stderr = spec.out == OutputMode::ParentStderr || spec.err == OutputMode::ParentStderr;
  const bool shared[3] = {input == InputMode::Inherit, spec.out == OutputMode::Inherit,
                          spec.err == OutputMode::Inherit || to_stderr};
  for (int fd = 0; fd < 3; ++fd) {
    if (shared[fd]) {
      if (int e = posix_spawn_file_actions_addinherit_np(fa, fd)) return e;
    }
  }
#else
  if (int e = posix_spawn_file_actions_addclosefrom_np(fa, 3)) return e;
#endif
  if (!spec.cwd.empty()) {
    if (int e = posix_spawn_file_actions_addchdir_np(fa, spec.cwd.c_str())) return e;
  }
  return 0;
}

// CPython ignores SIGPIPE and SIGXFSZ; children must get the defaults back,
// and an empty signal mask. A child of its own group leads it.
int set_spawn_attributes(posix_spawnattr_t* attr, bool own_group) {
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  sigemptyset(&empty);
  if (int e = posix_spawnattr_setsigdefault(attr, &defaults)) return e;
  if (int e = posix_spawnattr_setsigmask(attr, &empty)) return e;
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (own_group) {
    if (int e = posix_spawnattr_setpgroup(attr, 0)) return e;
    flags |= POSIX_SPAWN_SETPGROUP;
  }
#if defined(__APPLE__)
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
  return posix_spawnattr_setflags(attr, flags);
}

// The environment block: the parent's, with the additions replacing or
// extending it.
std::vector<std::string> build_env(const ProcessSpec& spec) {
  std::vector<std::string> out;
  std::map<std::string, size_t> index;
  for (char** e = parent_environment(); e && *e; ++e) {
    std::string entry(*e);
    size_t eq = entry.find('=');
    std::string key = entry.substr(0, eq);
    if (index.count(key)) continue;
    index[key] = out.size();
    out.push_back(std::move(entry));
  }
  for (const auto& [k, v] : spec.env) {
    std::string entry = k + "=" + v;
    auto it = index.find(k);
    if (it != index.end()) {
      out[it->second] = std::move(entry);
    } else {
      index[k] = out.size();
      out.push_back(std::move(entry));
    }
  }
  return out;
}

// write() that reports a reader gone as EPIPE instead of raising SIGPIPE,
// which would end a host that does not ignore it.
ssize_t write_quietly(int fd, const char* data, size_t size) {
#if defined(__APPLE__)
  // The descriptor itself can be told never to raise SIGPIPE.
  ::fcntl(fd, F_SETNOSIGPIPE, 1);
  return ::write(fd, data, size);
#else
  sigset_t pipe_only, saved, pending;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &saved);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE);
  ssize_t n = ::write(fd, data, size);
  int error = errno;
  if (n < 0 && error == EPIPE && !was_pending) {
    const timespec now{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  errno = error;
  return n;
#endif
}

// A descriptor that becomes readable when the process exits, where the
// system has them; -1 elsewhere (the wait then polls).
int process_descriptor(pid_t pid) {
#if defined(__linux__) && defined(SYS_pidfd_open)
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

using Clock = std::chrono::steady_clock;

std::atomic<InterruptCheck> g_interrupt_check{nullptr};

// How many InterruptsDeferred live on this thread.
thread_local int t_interrupts_deferred = 0;

// Sleeps for up to `d`; a signal ends the sleep early.
void pause_for(Clock::duration d) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  ::nanosleep(&ts, nullptr);
}

// Whether a process of the group still runs. One that has exited and waits
// to be reaped by whoever adopted it does not count: that may take long, or
// never happen where the first process of a container reaps nothing.
bool group_running(pid_t group) {
  if (::kill(-group, 0) != 0) return false;
#if defined(__linux__)
  DIR* proc = ::opendir("/proc");
  if (!proc) return true;
  bool found = false;
  char path[sizeof(dirent::d_name) + 16];
  char stat[512];
  while (dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
    UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) continue;
    ssize_t n = ::read(fd.get(), stat, sizeof stat - 1);
    if (n <= 0) continue;
    stat[n] = '\0';
    // "pid (name) state ppid pgrp ...": the name may hold anything but
    // ends at the last ')'.
    const char* close = std::strrchr(stat, ')');
    char state = 0;
    long parent = 0, pgrp = 0;
    if (!close || std::sscanf(close + 1, " %c %ld %ld", &state, &parent, &pgrp) != 3) continue;
    if (pgrp == group && state != 'Z' && state != 'X') {
      found = true;
      break;
    }
  }
  ::closedir(proc);
  return found;
#else
  return true;
#endif
}

// The host's lock, let go for the length of a wait (see set_wait_lock).
std::atomic<void (*)()> g_release_lock{nullptr};
std::atomic<void (*)()> g_reacquire_lock{nullptr};

class WaitRegion {
 public:
  WaitRegion() : release_(g_release_lock.load()), reacquire_(g_reacquire_lock.load()) {
    if (!release_ || !reacquire_) release_ = reacquire_ = nullptr;
    if (release_) release_();
  }
  WaitRegion(const WaitRegion&) = delete;
  WaitRegion& operator=(const WaitRegion&) = delete;
  ~WaitRegion() {
    if (reacquire_) reacquire_();
  }

 private:
  void (*release_)();
  void (*reacquire_)();
};

// A started child, reaped exactly once on every path. A child that leads a
// process group of its own is ended with its whole group.
class Child {
 public:
  // A process descriptor, where the system has them, becomes readable the
  // moment the child exits.
  Child(pid_t pid, bool own_group) : pid_(pid), own_group_(own_group), pidfd_(process_descriptor(pid)) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Only a path that left early (an exception) gets here with the child
  // still running: it is ended rather than waited for without limit.
  ~Child() {
    if (!reaped_) end();
  }

  // The process descriptor, or -1 where there is none (then exits are
  // noticed by asking each time round).
  int descriptor() const { return pidfd_.get(); }

  // Reaps the child when it has exited; true once it has been reaped (or
  // there is nothing left to reap: wait() then answers the error).
  bool try_reap() {
    if (reaped_) return true;
    pid_t r = ::waitpid(pid_, &status_, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
    } else if (r < 0 && errno != EINTR) {
      reaped_ = true;  // nothing left to reap
      wait_error_ = errno;
    }
    return reaped_;
  }

  // Waits for the child to exit, asking the interrupt check in between.
  // 0, the error number of a failed wait, EINTR when interrupted or
  // ETIMEDOUT past the deadline (the child is ended and reaped first).
  int wait(std::optional<Clock::time_point> deadline) {
    std::chrono::microseconds pause{50};
    for (;;) {
      if (pidfd_.valid() && !reaped_) {
        pollfd p{pidfd_.get(), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(kInterruptCheckInterval.count()));
      }
      if (try_reap()) return wait_error_;
      if (interrupt_requested()) {
        end();
        return EINTR;
      }
      if (deadline && Clock::now() >= *deadline) {
        end();
        return ETIMEDOUT;
      }
      if (!pidfd_.valid()) {
        pause_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, kInterruptCheckInterval);
      }
    }
  }

  // SIGTERM (and SIGCONT); SIGKILL when the child (and, for a group, every
  // process in it) has not ended within the grace period; the child is
  // reaped either way.
  void end() {
    send(SIGTERM);
    send(SIGCONT);  // a stopped process acts on SIGTERM only once it runs
    const auto deadline = Clock::now() + kInterruptGrace;
    for (int round = 0; Clock::now() < deadline; ++round) {
      // A group is looked for every 50 ms: on Linux that reads every
      // process's status.
      if (try_reap() && (!own_group_ || (round % 5 == 0 && !group_alive()))) return;
      pause_for(std::chrono::milliseconds(10));
    }
    send(SIGKILL);
    while (!reaped_ && ::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }

  int status() const { return status_; }

 private:
  // The group outlives its leader's exit while anything it started runs.
  // Once the leader is reaped and the group is empty, its number may name a
  // new process, so the group is signalled only while it has members.
  void send(int sig) {
    if (own_group_) {
      if (!reaped_ || group_alive()) ::kill(-pid_, sig);
    } else if (!reaped_) {
      ::kill(pid_, sig);
    }
  }

  bool group_alive() const { return own_group_ && group_running(pid_); }

  pid_t pid_;
  bool own_group_;
  UniqueFd pidfd_;
  int status_ = 0;
  int wait_error_ = 0;
  bool reaped_ = false;
};

}  // namespace

void set_interrupt_check(InterruptCheck check) { g_interrupt_check.store(check); }

InterruptsDeferred::InterruptsDeferred() { ++t_interrupts_deferred; }
InterruptsDeferred::~InterruptsDeferred() { --t_interrupts_deferred; }

void set_wait_lock(WaitLock lock) {
  g_release_lock.store(lock.release);
  g_reacquire_lock.store(lock.reacquire);
}

bool interrupt_requested() {
  if (t_interrupts_deferred > 0) return false;
  InterruptCheck check = g_interrupt_check.load();
  return check && check();
}

bool sleep_interruptible(std::chrono::milliseconds duration) {
  WaitRegion region;
  const auto end = Clock::now() + duration;
  for (;;) {
    if (interrupt_requested()) return false;
    const auto now = Clock::now();
    if (now >= end) return true;
    pause_for(std::min<Clock::duration>(end - now, kInterruptCheckInterval));
  }
}

Result<ProcessResult, SysError> run_process(const ProcessSpec& spec) {
  if (spec.argv.empty()) return err(SysError{EINVAL});
  if (interrupt_requested()) return err(SysError{EINTR});

  // A process outside the terminal's foreground group that reads the
  // terminal is stopped: a child of its own group reads nothing instead.
  InputMode in = spec.in;
  if (spec.own_group && in == InputMode::Inherit && ::isatty(STDIN_FILENO)) in = InputMode::Null;

  Pipe in_pipe, out_pipe, err_pipe;
  if (in == InputMode::Feed) {
    if (int e = make_pipe(&in_pipe)) return err(SysError{e});
  }
  if (spec.out == OutputMode::Capture) {
    if (int e = make_pipe(&out_pipe)) return err(SysError{e});
  }
  if (spec.err == OutputMode::Capture) {
    if (int e = make_pipe(&err_pipe)) return err(SysError{e});
  }

  SpawnSetup setup;
  if (int e = setup.init()) return err(SysError{e});
  if (int e = add_file_actions(&setup.actions, spec, in, in_pipe, out_pipe, err_pipe)) return err(SysError{e});
  if (int e = set_spawn_attributes(&setup.attr, spec.own_group)) return err(SysError{e});

  std::vector<char*> argv;
  for (const auto& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_store;
  char** envp = parent_environment();
  std::vector<char*> env_ptrs;
  if (!spec.env.empty()) {
    env_store = build_env(spec);
    for (auto& e : env_store) env_ptrs.push_back(e.data());
    env_ptrs.push_back(nullptr);
    envp = env_ptrs.data();
  }

  // The start reads the environment (the search path), so it happens before
  // the host's lock is let go: no host thread changes it meanwhile.
  pid_t pid;
  int rc = ::posix_spawnp(&pid, argv[0], &setup.actions, &setup.attr, argv.data(), envp);
  if (rc != 0) return err(SysError{rc});

  // From here until the child is reaped nothing touches the host.
  WaitRegion region;
  Child child(pid, spec.own_group);
  std::optional<Clock::time_point> deadline;
  if (spec.time_limit) deadline = Clock::now() + *spec.time_limit;

  in_pipe.read.reset();
  out_pipe.write.reset();
  err_pipe.write.reset();
  // The input is written between reads, never waiting on a full pipe; an
  // empty one is end of file at once.
  size_t fed = 0;
  if (spec.input.empty()) in_pipe.write.reset();
  if (in_pipe.write.valid()) ::fcntl(in_pipe.write.get(), F_SETFL, O_NONBLOCK);
  if (spec.on_spawned) spec.on_spawned();

  ProcessResult result;
  int read_error = 0;
  struct Source {
    UniqueFd* fd;
    int stream;
    std::string* sink;
  };
  Source sources[2] = {{&out_pipe.read, 1, &result.out}, {&err_pipe.read, 2, &result.err}};
  char buf[65536];
  auto deliver = [&](Source& s, ssize_t got) {
    std::string_view chunk(buf, static_cast<size_t>(got));
    if (spec.on_output) {
      spec.on_output(s.stream, chunk);
    } else {
      s.sink->append(chunk);
    }
  };
  int stop = 0;  // EINTR or ETIMEDOUT: the child is to be ended
  auto last_check = Clock::now();
  while (read_error == 0) {
    pollfd pfds[4];
    Source* which[2];
    nfds_t n = 0;
    for (auto& s : sources) {
      if (!s.fd->valid()) continue;
      pfds[n] = {s.fd->get(), POLLIN, 0};
      which[n++] = &s;
    }
    const bool feeding = in_pipe.write.valid();
    if (n == 0 && !feeding) break;
    nfds_t polled = n;
    const nfds_t feed_at = polled;
    if (feeding) pfds[polled++] = {in_pipe.write.get(), POLLOUT, 0};
    // The child's exit ends the run even while something it started holds
    // the pipes open.
    const nfds_t exit_at = polled;
    if (child.descriptor() >= 0) pfds[polled++] = {child.descriptor(), POLLIN, 0};
    int ready = ::poll(pfds, polled, static_cast<int>(kInterruptCheckInterval.count()));
    const int poll_error = ready < 0 ? errno : 0;
    // Asked when a signal broke the wait, else twice per interval: the check
    // takes the host's lock, which a child that writes in small pieces
    // would otherwise take and give back for every piece.
    const auto now = Clock::now();
    if (poll_error == EINTR || now - last_check >= kInterruptCheckInterval / 2) {
      last_check = now;
      if (interrupt_requested()) {
        stop = EINTR;
        break;
      }
    }
    if (deadline && now >= *deadline) {
      stop = ETIMEDOUT;
      break;
    }
    if (ready < 0) {
      if (poll_error != EINTR) read_error = poll_error;
      continue;
    }
    if (feeding && pfds[feed_at].revents) {
      const size_t left = spec.input.size() - fed;
      ssize_t put = (pfds[feed_at].revents & POLLOUT)
                        ? write_quietly(in_pipe.write.get(), spec.input.data() + fed, std::min<size_t>(left, 65536))
                        : -1;
      if (put > 0) fed += static_cast<size_t>(put);
      // Done, or the child closed its end: it gets end of file or no more.
      bool retry = put < 0 && (pfds[feed_at].revents & POLLOUT) && (errno == EINTR || errno == EAGAIN);
      if (fed == spec.input.size() || (put < 0 && !retry)) in_pipe.write.reset();
    }
    for (nfds_t i = 0; i < n && read_error == 0; ++i) {
      if (!(pfds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
      ssize_t got = ::read(pfds[i].fd, buf, sizeof buf);
      if (got < 0) {
        if (errno != EINTR && errno != EAGAIN) read_error = errno;
        continue;
      }
      if (got == 0) {
        which[i]->fd->reset();
        continue;
      }
      deliver(*which[i], got);
    }
    const bool may_have_exited = child.descriptor() < 0 || pfds[exit_at].revents != 0;
    if (read_error == 0 && may_have_exited && child.try_reap()) {
      // Everything the child wrote is in the pipes by now: read what is
      // there, without waiting for whatever it left running to close them.
      for (auto& s : sources) {
        if (!s.fd->valid()) continue;
        int available = 0;
        if (::ioctl(s.fd->get(), FIONREAD, &available) != 0) continue;
        ::fcntl(s.fd->get(), F_SETFL, O_NONBLOCK);
        while (available > 0 && read_error == 0) {
          ssize_t got = ::read(s.fd->get(), buf, std::min<size_t>(sizeof buf, static_cast<size_t>(available)));
          if (got < 0 && errno == EINTR) continue;
          if (got < 0 && errno != EAGAIN) read_error = errno;
          if (got <= 0) break;
          available -= static_cast<int>(got);
          deliver(s, got);
        }
      }
      break;
    }
  }
  // Close our ends before waiting, so a child still writing gets EPIPE
  // rather than blocking forever when we stopped reading early.
  in_pipe.write.reset();
  out_pipe.read.reset();
  err_pipe.read.reset();

  if (stop) {
    child.end();
    return err(SysError{stop});
  }
  if (int e = child.wait(deadline)) return err(SysError{e});
  if (read_error) return err(SysError{read_error});
  int status = child.status();
  if (WIFSIGNALED(status)) {
    result.status.signaled = true;
    result.status.signal = WTERMSIG(status);
  } else {
    result.status.code = WEXITSTATUS(status);
  }
  return result;
}

}  // namespace quarnet
