// Child processes through posix_spawn (no fork of a large parent), with
// close-on-exec for everything but the standard streams, default signal
// dispositions and mask in the child, poll()-driven draining of the pipes,
// and EINTR-safe reaping on every path.
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>

extern char** environ;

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
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  p->read = Fd(fds[0]);
  p->write = Fd(fds[1]);
  return 0;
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
  for (char** e = environ; e && *e; ++e) {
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
  if (spec.in == StreamMode::Feed) {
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
      case StreamMode::Feed:
        posix_spawn_file_actions_adddup2(fa, p.read.fd, target);
        break;
    }
  };
  set_stream(spec.in, 0, in_pipe, O_RDONLY);
  set_stream(spec.out, 1, out_pipe, O_WRONLY);
  set_stream(spec.err, 2, err_pipe, O_WRONLY);
  // Nothing beyond the three standard streams reaches the child, whatever
  // the parent process (or libraries loaded into it) left open.
  posix_spawn_file_actions_addclosefrom_np(fa, 3);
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
  posix_spawnattr_setflags(&setup.attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  for (const auto& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_store;
  char** envp = environ;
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
  // The input is written between reads, never waiting on a full pipe; an
  // empty one is end of file at once.
  size_t fed = 0;
  if (spec.input.empty()) in_pipe.write.reset();
  if (in_pipe.write.fd >= 0) ::fcntl(in_pipe.write.fd, F_SETFL, O_NONBLOCK);
  if (spec.on_spawned) spec.on_spawned();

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
    const bool feeding = in_pipe.write.fd >= 0;
    if (feeding) pfds[n] = {in_pipe.write.fd, POLLOUT, 0};
    if (n == 0 && !feeding) break;
    int pr = ::poll(pfds, n + (feeding ? 1 : 0), -1);
    if (pr < 0) {
      if (errno == EINTR) continue;
      read_error = SysError::last();
      break;
    }
    if (feeding && pfds[n].revents) {
      const size_t left = spec.input.size() - fed;
      ssize_t put = (pfds[n].revents & POLLOUT)
                        ? write_quietly(in_pipe.write.fd, spec.input.data() + fed, std::min<size_t>(left, 65536))
                        : -1;
      if (put > 0) fed += static_cast<size_t>(put);
      // Done, or the child closed its end: it gets end of file or no more.
      bool retry = put < 0 && (pfds[n].revents & POLLOUT) && (errno == EINTR || errno == EAGAIN);
      if (fed == spec.input.size() || (put < 0 && !retry)) in_pipe.write.reset();
    }
    for (nfds_t i = 0; i < n; ++i) {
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
