// Child processes through posix_spawn (no fork of a large parent), with
// close-on-exec for everything but the standard streams, default signal
// dispositions and mask in the child, poll()-driven feeding and draining of
// the pipes, and EINTR-safe reaping on every path. Linux and macOS differ in
// how pipes are made close-on-exec, how the child's other descriptors are
// closed and how a library reaches the environment; each has its branch.
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#if defined(__APPLE__)
#include <crt_externs.h>
#else
extern char** environ;
#endif

namespace quarnet {

namespace {

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd& operator=(Fd&& o) noexcept {
    reset();
    fd = o.fd;
    o.fd = -1;
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

struct Pipe {
  Fd read, write;
};

int make_pipe(Pipe* p) {
  int fds[2];
#if defined(__APPLE__)
  // No pipe2: the flag is set right after. Children are spawned with
  // POSIX_SPAWN_CLOEXEC_DEFAULT there, so none inherits these in between.
  if (::pipe(fds) != 0) return errno;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#else
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
#endif
  p->read = Fd(fds[0]);
  p->write = Fd(fds[1]);
  return 0;
}

char** parent_environment() {
#if defined(__APPLE__)
  return *_NSGetEnviron();  // a library cannot name `environ` there
#else
  return environ;
#endif
}

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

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

pid_t wait_child(pid_t pid, int* status) {
  for (;;) {
    pid_t r = ::waitpid(pid, status, 0);
    if (r >= 0 || errno != EINTR) return r;
  }
}

}  // namespace

Result<ProcessResult, SysError> run_process(const ProcessSpec& spec) {
  if (spec.argv.empty()) return err(SysError{EINVAL});

  Pipe in_pipe, out_pipe, err_pipe;
  if (spec.input) {
    if (int e = make_pipe(&in_pipe)) return err(SysError{e});
  }
  if (spec.out == StreamMode::Capture) {
    if (int e = make_pipe(&out_pipe)) return err(SysError{e});
  }
  if (spec.err == StreamMode::Capture) {
    if (int e = make_pipe(&err_pipe)) return err(SysError{e});
  }

  SpawnSetup setup;
  auto* fa = &setup.actions_;
  auto set_stream = [&](StreamMode mode, int target, Pipe& p, int open_flags) {
    switch (mode) {
      case StreamMode::Inherit: break;
      case StreamMode::Null:
        posix_spawn_file_actions_addopen(fa, target, "/dev/null", open_flags, 0);
        break;
      case StreamMode::Capture:
        posix_spawn_file_actions_adddup2(fa, p.write.fd, target);
        break;
    }
  };
  if (spec.input) {
    posix_spawn_file_actions_adddup2(fa, in_pipe.read.fd, 0);
  } else {
    Pipe no_pipe;
    set_stream(spec.in, 0, no_pipe, O_RDONLY);
  }
  set_stream(spec.out, 1, out_pipe, O_WRONLY);
  set_stream(spec.err, 2, err_pipe, O_WRONLY);
  short spawn_flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  // Nothing beyond the three standard streams reaches the child, whatever
  // the parent process (or libraries loaded into it) left open.
#if defined(__APPLE__)
  spawn_flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
  for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addinherit_np(fa, fd);
#else
  posix_spawn_file_actions_addclosefrom_np(fa, 3);
#endif
  if (!spec.cwd.empty()) posix_spawn_file_actions_addchdir_np(fa, spec.cwd.c_str());

  // CPython ignores SIGPIPE and SIGXFSZ; children must get the defaults back,
  // and an empty signal mask.
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&setup.attr_, &defaults);
  posix_spawnattr_setsigmask(&setup.attr_, &empty);
  posix_spawnattr_setflags(&setup.attr_, spawn_flags);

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

  pid_t pid;
  int rc = ::posix_spawnp(&pid, argv[0], fa, &setup.attr_, argv.data(), envp);
  if (rc != 0) return err(SysError{rc});

  // Whatever happens below, the child is reaped before we return.
  struct Reaper {
    pid_t pid;
    int status = 0;
    bool done = false;
    int wait() {
      done = true;
      return wait_child(pid, &status) < 0 ? errno : 0;
    }
    ~Reaper() {
      if (!done) wait();
    }
  } reaper{pid};

  in_pipe.read.reset();
  out_pipe.write.reset();
  err_pipe.write.reset();
  if (spec.on_spawned) spec.on_spawned();

  // The input is written as the child takes it, between reads of its
  // output, so neither side can wait on the other forever.
  std::string_view pending = spec.input ? std::string_view(*spec.input) : std::string_view();
  if (in_pipe.write.fd >= 0) {
    ::fcntl(in_pipe.write.fd, F_SETFL, ::fcntl(in_pipe.write.fd, F_GETFL) | O_NONBLOCK);
    if (pending.empty()) in_pipe.write.reset();
  }

  ProcessResult result;
  SysError read_error{0};
  struct Source {
    Fd* fd;
    int stream;
    std::string* sink;
  };
  Source sources[2] = {{&out_pipe.read, 1, &result.out}, {&err_pipe.read, 2, &result.err}};
  char buf[65536];
  for (;;) {
    pollfd pfds[3];
    Source* which[2];
    nfds_t n = 0;
    for (auto& s : sources) {
      if (s.fd->fd < 0) continue;
      pfds[n] = {s.fd->fd, POLLIN, 0};
      which[n++] = &s;
    }
    const nfds_t readers = n;
    if (in_pipe.write.fd >= 0) pfds[n++] = {in_pipe.write.fd, POLLOUT, 0};
    if (n == 0) break;
    int pr = ::poll(pfds, n, -1);
    if (pr < 0) {
      if (errno == EINTR) continue;
      read_error = SysError::last();
      break;
    }
    if (readers < n && pfds[readers].revents) {
      ssize_t put = ::write(in_pipe.write.fd, pending.data(), pending.size());
      if (put > 0) pending.remove_prefix(static_cast<size_t>(put));
      // Done, or the child closed its end (EPIPE): no more input.
      bool again = put < 0 && (errno == EINTR || errno == EAGAIN);
      if (pending.empty() || (put < 0 && !again)) in_pipe.write.reset();
    }
    for (nfds_t i = 0; i < readers; ++i) {
      if (!(pfds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
      ssize_t got = ::read(pfds[i].fd, buf, sizeof buf);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        which[i]->fd->reset();
        continue;
      }
      if (got == 0) {
        which[i]->fd->reset();
        continue;
      }
      std::string_view chunk(buf, static_cast<size_t>(got));
      if (spec.on_output) {
        spec.on_output(which[i]->stream, chunk);
      } else {
        which[i]->sink->append(chunk);
      }
    }
  }
  // Close our ends before waiting, so a child still writing gets EPIPE
  // rather than blocking forever when we stopped reading early.
  in_pipe.write.reset();
  out_pipe.read.reset();
  err_pipe.read.reset();

  if (int e = reaper.wait()) return err(SysError{e});
  int status = reaper.status;
  if (read_error.code) return err(read_error);
  if (WIFSIGNALED(status)) {
    result.status.signaled = true;
    result.status.signal = WTERMSIG(status);
  } else {
    result.status.code = WEXITSTATUS(status);
  }
  return result;
}

}  // namespace quarnet
