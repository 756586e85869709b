// Waiting for a pull request to merge: the states gh reports poll after
// poll, with a short poll interval and limit so nothing waits for long.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "next_branch.h"
#include "test_support.h"

namespace quarnet {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// A gh on PATH whose Nth call prints the Nth line of `answers` (the last line
// for every later call) and exits with its status; "!" as the line's text
// means: exit 1 with no output. Every call's arguments go to "calls".
class GhStates {
 public:
  explicit GhStates(const std::string& answers)
      : path_("PATH", tmp_.path() + ":" + std::getenv("PATH")) {
    write_file(tmp_.path() + "/answers", answers);
    write_file(tmp_.path() + "/gh",
               "#!/bin/sh\n"
               "cd '" + tmp_.path() + "'\n"
               "echo \"$*\" >> calls\n"
               "n=$(wc -l < calls)\n"
               "line=$(sed -n \"${n}p\" answers); [ -n \"$line\" ] || line=$(tail -n 1 answers)\n"
               "[ \"$line\" = '!' ] && exit 1\n"
               "echo \"$line\"\n");
    testing::sh(tmp_.path(), "chmod +x gh");
  }
  int calls() const { return std::stoi(testing::sh(tmp_.path(), "wc -l < calls")); }
  std::string last_call() const { return testing::sh(tmp_.path(), "tail -n 1 calls"); }
  const std::string& dir() const { return tmp_.path(); }

 private:
  TempDir tmp_;
  ScopedEnv path_;
};

const MergeWait kQuick{10ms, 2s};

TEST(MergeWait, PollsUntilMerged) {
  GhStates gh("OPEN\n \nopen\nMerged\n");  // a blank answer is no state
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_for_merge(gh.dir(), 12, kQuick).ok());
  EXPECT_EQ(gh.calls(), 4);
  EXPECT_EQ(gh.last_call(), "pr view 12 --json state -q .state\n");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);  // three polls apart
}

// gh failing is no state: the wait ends with its error.
TEST(MergeWait, FailingGhEndsTheWait) {
  GhStates gh("OPEN\n!\nMERGED\n");
  auto r = wait_for_merge(gh.dir(), 12, kQuick);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "command failed: gh pr view\n");
  EXPECT_EQ(gh.calls(), 2);
}

TEST(MergeWait, ClosedEndsTheWait) {
  GhStates gh("OPEN\nclosed\n");
  auto r = wait_for_merge(gh.dir(), 12, kQuick);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "PR closed without merge");
  EXPECT_EQ(gh.calls(), 2);
}

TEST(MergeWait, GivesUpAfterTheLimit) {
  GhStates gh("OPEN\n");
  auto start = std::chrono::steady_clock::now();
  auto r = wait_for_merge(gh.dir(), 12, MergeWait{10ms, 100ms});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "timeout waiting for merge");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_GE(gh.calls(), 3);
}

TEST(MergeWait, GhMissingIsAnIoError) {
  TempDir empty;
  ScopedEnv path("PATH", empty.path());
  auto r = wait_for_merge(empty.path(), 12, kQuick);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "io error: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace quarnet
