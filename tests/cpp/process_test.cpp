// The process primitive: what the child inherits (descriptors, signal
// dispositions and mask, environment, working directory), stream modes,
// exit statuses, and draining large output on both pipes.
#include "process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "text.h"

namespace quarnet {
namespace {

ProcessResult run_sh(const std::string& script, ProcessSpec spec = {}) {
  spec.argv = {"sh", "-c", script};
  auto r = run_process(spec);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
  return r.ok() ? std::move(r).value() : ProcessResult{};
}

TEST(Process, ChildSeesOnlyStandardDescriptors) {
  // A descriptor the parent leaves inheritable must not reach the child.
  int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  ProcessResult r = run_sh("ls /proc/self/fd");
  ::close(leaked);
  // The listing itself opens one descriptor for the directory.
  std::vector<std::string> fds = split_lines(r.out);
  for (const auto& fd : fds) EXPECT_LE(std::atoi(fd.c_str()), 3) << r.out;
  EXPECT_LE(fds.size(), 4u);
}

TEST(Process, IgnoredSignalsAndMaskAreReset) {
  struct sigaction ignore {}, old_pipe{}, old_xfsz{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old_pipe);
  sigaction(SIGXFSZ, &ignore, &old_xfsz);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, &old_mask);

  ProcessResult r = run_sh("grep -E '^Sig(Ign|Blk)' /proc/self/status");

  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  sigaction(SIGXFSZ, &old_xfsz, nullptr);
  for (const auto& line : split_lines(r.out)) {
    std::string mask = trim(line.substr(line.find(':') + 1));
    unsigned long long bits = std::strtoull(mask.c_str(), nullptr, 16);
    if (line.rfind("SigBlk", 0) == 0) EXPECT_EQ(bits, 0u) << line;
    if (line.rfind("SigIgn", 0) == 0) {
      EXPECT_EQ(bits & (1ull << (SIGPIPE - 1)), 0u) << line;
      EXPECT_EQ(bits & (1ull << (SIGXFSZ - 1)), 0u) << line;
    }
  }
}

TEST(Process, ExitStatusAndSignals) {
  EXPECT_TRUE(run_sh("exit 0").status.success());
  ProcessResult failed = run_sh("exit 3");
  EXPECT_FALSE(failed.status.success());
  EXPECT_EQ(failed.status.code, 3);
  ProcessResult killed = run_sh("kill -9 $$");
  EXPECT_FALSE(killed.status.success());
  EXPECT_TRUE(killed.status.signaled);
  EXPECT_EQ(killed.status.signal, SIGKILL);
}

TEST(Process, MissingProgramIsAnOsError) {
  ProcessSpec spec;
  spec.argv = {"quarnet-no-such-program"};
  auto r = run_process(spec);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "No such file or directory (os error 2)");
}

TEST(Process, MissingWorkingDirectoryIsAnOsError) {
  ProcessSpec spec;
  spec.argv = {"true"};
  spec.cwd = "/nonexistent/quarnet";
  auto r = run_process(spec);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, ENOENT);
}

TEST(Process, WorkingDirectoryEnvironmentAndNullInput) {
  ProcessSpec spec;
  spec.cwd = "/tmp";
  spec.env = {{"QN_ADDED", "one"}, {"HOME", "/replaced"}};
  ProcessResult r = run_sh("pwd; echo $QN_ADDED $HOME; cat; echo end", spec);
  EXPECT_EQ(r.out, "/tmp\none /replaced\nend\n");
}

TEST(Process, LargeOutputOnBothStreams) {
  const size_t size = 20u << 20;
  ProcessResult r = run_sh(
      "head -c 20971520 /dev/zero | tr '\\0' e >&2 & head -c 20971520 /dev/zero | tr '\\0' o; wait");
  EXPECT_EQ(r.out.size(), size);
  EXPECT_EQ(r.err.size(), size);
  EXPECT_EQ(r.out.find_first_not_of('o'), std::string::npos);
  EXPECT_EQ(r.err.find_first_not_of('e'), std::string::npos);
}

TEST(Process, CallbackReceivesEveryByteInOrder) {
  ProcessSpec spec;
  std::string out, err;
  spec.on_output = [&](int stream, std::string_view chunk) { (stream == 1 ? out : err).append(chunk); };
  ProcessResult r = run_sh("seq 1 100000; echo done >&2", spec);
  EXPECT_TRUE(r.out.empty());
  EXPECT_EQ(split_lines(out).size(), 100000u);
  EXPECT_EQ(split_lines(out).back(), "100000");
  EXPECT_EQ(err, "done\n");
}

TEST(Process, DiscardedStreams) {
  ProcessSpec spec;
  spec.out = StreamMode::Null;
  spec.err = StreamMode::Null;
  ProcessResult r = run_sh("echo out; echo err >&2", spec);
  EXPECT_TRUE(r.out.empty() && r.err.empty());
  EXPECT_TRUE(r.status.success());
}

TEST(Process, FedInputIsWrittenWhileOutputIsDrained) {
  ProcessSpec spec;
  spec.in = StreamMode::Feed;
  spec.input.assign(20u << 20, 'i');
  spec.input += "\nlast line";
  // cat echoes as it reads, so the input and the output pipes fill together.
  ProcessResult r = run_sh("cat; printf ' and end' >&2", spec);
  EXPECT_TRUE(r.out == spec.input) << r.out.size();
  EXPECT_EQ(r.err, " and end");
  // A child that fills its output pipe before it reads at all.
  spec.input = "read after writing\n";
  r = run_sh("head -c 1048576 /dev/zero; cat", spec);
  EXPECT_EQ(r.out.size(), (1u << 20) + spec.input.size());
  EXPECT_EQ(r.out.substr(1u << 20), spec.input);
}

TEST(Process, FedInputEndsAtEndOfFile) {
  ProcessSpec spec;
  spec.in = StreamMode::Feed;
  EXPECT_EQ(run_sh("cat; echo end", spec).out, "end\n");  // empty input
  spec.input = "no line feed";
  EXPECT_EQ(run_sh("cat; echo; echo end", spec).out, "no line feed\nend\n");
}

TEST(Process, ChildThatStopsReadingFedInput) {
  // This test binary does not ignore SIGPIPE: writing to a pipe nobody reads
  // must end the feeding quietly, not the process.
  ProcessSpec spec;
  spec.in = StreamMode::Feed;
  spec.input.assign(4u << 20, 'x');
  // The child has exited before the first write.
  spec.on_spawned = [] { ::usleep(200000); };
  ProcessResult r = run_sh("exit 3", spec);
  EXPECT_EQ(r.status.code, 3);
  spec.on_spawned = nullptr;
  r = run_sh("head -c 5; echo", spec);
  EXPECT_EQ(r.out, "xxxxx\n");
  EXPECT_TRUE(r.status.success());
}

}  // namespace
}  // namespace quarnet
