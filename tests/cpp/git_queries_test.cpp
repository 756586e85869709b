// Repository queries that Python does not reach directly: main worktree
// root, the worktree list with upstreams, branch existence, current branch,
// and the runners' CommandError record.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "git/queries.h"
#include "git/quoted_path.h"
#include "git/runner.h"
#include "test_support.h"

namespace quarnet {
namespace {

using testing::make_repo;
using testing::ScopedEnv;
using testing::sh;
using testing::TempDir;
using testing::write_file;

// From a linked worktree the answer is the main repository's directory. Outside any repository the
// display names only the rev-parse command, with no stderr text and no directory.
TEST(GitQueries, MainRepoRootFromLinkedWorktree) {
  TempDir tmp;
  std::string repo = make_repo(tmp);
  // The linked worktree sits beside the repository at tmp/linked, on a new branch named side.
  sh(repo, "git worktree add -q -b side ../linked");
  auto root = main_repo_root(tmp.path() + "/linked");
  ASSERT_TRUE(root.ok()) << root.error().display();
  EXPECT_EQ(*root, repo);
  auto err = main_repo_root(tmp.path());
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().display(), "git command failed: git rev-parse --git-common-dir");
}

TEST(GitQueries, CurrentBranchAbsentWhenDetachedOrNoRepository) {
  TempDir tmp;
  std::string repo = make_repo(tmp);
  EXPECT_EQ(current_branch(repo).value(), std::optional<std::string>("main"));
  sh(repo, "git checkout -q --detach");
  // Both a detached HEAD and a directory with no repository give an empty answer rather than an
  // error, since value() succeeds.
  EXPECT_EQ(current_branch(repo).value(), std::nullopt);
  EXPECT_EQ(current_branch(tmp.path()).value(), std::nullopt);
}

TEST(GitQueries, BranchExistsOnlyForLocalBranches) {
  TempDir tmp;
  std::string repo = make_repo(tmp);
  // remote-only exists only as a remote-tracking ref after the fetch, while local-one is a local
  // branch.
  sh(repo, "git push -q origin main:remote-only && git fetch -q origin && git branch local-one");
  EXPECT_TRUE(branch_exists(repo, "local-one"));
  EXPECT_TRUE(branch_exists(repo, "main"));
  EXPECT_FALSE(branch_exists(repo, "remote-only"));
  // A missing directory answers false instead of failing.
  EXPECT_FALSE(branch_exists(tmp.path() + "/missing", "main"));
}

TEST(GitQueries, WorktreeListWithUpstreams) {
  TempDir tmp;
  std::string repo = make_repo(tmp);
  // This adds three linked worktrees: one tracking origin/main, one tracking a remote branch with
  // a slash in its name, and one detached.
  sh(repo,
     "git worktree add -q -b tracks-main ../wt-main origin/main\n"
     "git branch --set-upstream-to=origin/main tracks-main\n"
     "git push -q origin main:team/feature-x && git fetch -q origin\n"
     "git worktree add -q -b feature ../wt-feature origin/team/feature-x\n"
     "git branch --set-upstream-to=origin/team/feature-x feature\n"
     "git worktree add -q --detach ../wt-detached\n");
  auto list = list_worktrees(repo);
  ASSERT_TRUE(list.ok()) << list.error().display();
  ASSERT_EQ(list->size(), 4u);
  // The main worktree comes first; git orders the linked ones itself.
  EXPECT_EQ((*list)[0].path, repo);
  EXPECT_EQ((*list)[0].branch, std::optional<std::string>("main"));
  EXPECT_EQ((*list)[0].upstream, std::nullopt);  // tracks origin/main, the default branch
  // Worktrees are found by absolute path because git orders the linked ones. On a miss the lambda
  // records a failure and returns an empty WorktreeInfo, so the checks that follow fail instead of
  // reading past the list.
  auto at = [&](const std::string& dir) {
    for (const auto& w : *list) {
      if (w.path == tmp.path() + "/" + dir) return w;
    }
    ADD_FAILURE() << "no worktree " << dir;
    return WorktreeInfo{};
  };
  EXPECT_EQ(at("wt-main").branch, std::optional<std::string>("tracks-main"));
  // wt-main tracks origin/main like the main worktree, so its upstream is hidden too.
  EXPECT_EQ(at("wt-main").upstream, std::nullopt);
  EXPECT_EQ(at("wt-feature").branch, std::optional<std::string>("feature"));
  // Without the remote's name: the slash in the branch name stays.
  EXPECT_EQ(at("wt-feature").upstream, std::optional<std::string>("team/feature-x"));
  EXPECT_EQ(at("wt-detached").branch, std::nullopt);
  EXPECT_EQ(at("wt-detached").upstream, std::nullopt);
}

TEST(GitQueries, PorcelainParsingIgnoresMarkersAndCarriageReturns) {
  // Blank lines separate the entries. The detached, locked and bare marker lines add no branch,
  // and a branch line outside refs/heads/ keeps its full text.
  const std::string lf =
      "worktree /src/app\nHEAD 1234\nbranch refs/heads/main\n\n"
      "worktree /src/app-wt\nHEAD 5678\ndetached\nlocked\n\n"
      "worktree /src/bare\nbare\n\nworktree /src/odd\nbranch other/ref\n";
  std::string crlf;
  // Every \n becomes \r\n, so both texts must parse to the same four entries.
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  for (const std::string& text : {lf, crlf}) {
    auto list = parse_worktree_list(text);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].path, "/src/app");
    EXPECT_EQ(list[0].branch, std::optional<std::string>("main"));
    EXPECT_EQ(list[1].branch, std::nullopt);
    EXPECT_EQ(list[2].path, "/src/bare");
    EXPECT_EQ(list[3].branch, std::optional<std::string>("other/ref"));
  }
}

TEST(GitQueries, MissingGitAnswersWhereQueriesAnswer) {
  TempDir tmp;
  std::string repo = make_repo(tmp);
  std::string old_path = getenv("PATH");
  // PATH points at an empty temporary directory, so git cannot be found.
  setenv("PATH", tmp.path().c_str(), 1);
  bool exists = branch_exists(repo, "main");
  auto branch = current_branch(repo);
  // PATH is restored before any assertion, because a failing ASSERT returns early and would
  // otherwise leave it changed for later tests.
  setenv("PATH", old_path.c_str(), 1);
  // branch_exists folds the failed start into false, while current_branch reports it as an io
  // error.
  EXPECT_FALSE(exists);
  ASSERT_FALSE(branch.ok());
  EXPECT_EQ(branch.error().display(), "io error: No such file or directory (os error 2)");
}

TEST(GitQueries, UserSettingsChangeNoAnswer) {
  TempDir tmp;
  std::string repo = make_repo(tmp);
  sh(repo,
     "git push -q origin main:team/feature-x && git fetch -q origin\n"
     "git worktree add -q -b feature ../wt-feature origin/team/feature-x\n"
     "git branch --set-upstream-to=origin/team/feature-x feature\n"
     "echo u > untracked.txt\n");
  // Each query's answer is gathered into one text, so a single comparison covers all of them under
  // both configurations.
  auto answers = [&] {
    std::string text;
    auto list = list_worktrees(repo);
    for (const WorktreeInfo& w : list.value()) text += w.path + " " + w.branch.value_or("-") + " " + w.upstream.value_or("-") + "\n";
    text += current_branch(tmp.path() + "/wt-feature").value().value_or("-") + "\n";
    text += main_repo_root(tmp.path() + "/wt-feature").value() + "\n";
    text += is_clean(repo).value() ? "clean\n" : "changed\n";
    return text;
  };
  const std::string plain = answers();
  // The main worktree shows no upstream ("-"), and untracked.txt makes is_clean report changed.
  EXPECT_EQ(plain, repo + " main -\n" + tmp.path() + "/wt-feature feature team/feature-x\nfeature\n" + repo + "\nchanged\n");
  // This global config turns on color, path quoting, hidden untracked files, status branch lines
  // and absolute paths, and adds aliases named after worktree and rev-parse. The answers must
  // still match the plain ones.
  write_file(tmp.path() + "/hostile.gitconfig",
             "[color]\n\tui = always\n\tbranch = always\n[core]\n\tquotePath = true\n"
             "[status]\n\tshowUntrackedFiles = no\n\tbranch = true\n\trelativePaths = false\n"
             "[alias]\n\tworktree = worktree list\n\trev-parse = version\n"
             "[log]\n\tshowSignature = true\n");
  ScopedEnv global("GIT_CONFIG_GLOBAL", tmp.path() + "/hostile.gitconfig");
  EXPECT_EQ(answers(), plain);
}

TEST(GitPaths, QuotedPathsAreUnquoted) {
  // Git's C-style quoting is decoded: three-digit octal escapes become single bytes (\303 becomes
  // 0xC3), and backslash letters become control characters. Text that is not one complete quoted
  // string with valid escapes is returned unchanged: \400 is above 255, \30 has only two digits,
  // and an unescaped inner quote or a trailing backslash breaks the quoting.
  const std::pair<std::string, std::string> cases[] = {
      {"plain.txt", "plain.txt"},
      {"\"\\303\\251\\tx.txt\"", "\xC3\xA9\tx.txt"},
      {"\"a\\\"b\\\\c\\nd\"", "a\"b\\c\nd"},
      {"\"\\a\\b\\f\\r\\v\"", "\a\b\f\r\v"},
      // Not git's quoting: left as it is.
      {"\"open", "\"open"},
      {"\"", "\""},
      {"\"a\"b\"", "\"a\"b\""},
      {"\"bad \\q\"", "\"bad \\q\""},
      {"\"\\400\"", "\"\\400\""},
      {"\"\\30\"", "\"\\30\""},
      {"\"trailing\\\"", "\"trailing\\\""},
  };
  for (const auto& [line, path] : cases) EXPECT_EQ(unquote_path(line), path) << line;
}

TEST(CommandRunner, CommandErrorRecords) {
  // The stderr text "  oops  " is trimmed to the reason "oops". command_line joins the program and
  // its arguments with spaces, without quoting them.
  auto failed = run_command({"sh", {"-c", "echo '  oops  ' >&2; exit 4"}, "/"});
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().ran());
  EXPECT_EQ(failed.error().reason(), "oops");
  EXPECT_EQ(failed.error().exit_code(), std::optional<int>(4));
  EXPECT_EQ(failed.error().command_line(), "sh -c echo '  oops  ' >&2; exit 4");

  // A process killed by a signal has run but has no exit code.
  auto killed = run_command({"sh", {"-c", "kill -TERM $$"}, "/"});
  ASSERT_FALSE(killed.ok());
  EXPECT_TRUE(killed.error().ran());
  EXPECT_EQ(killed.error().exit_code(), std::nullopt);

  // A program that cannot be started has not run. Its reason is the OS error, its stderr is empty,
  // and git_error turns it into an io error.
  auto missing = run_command({"quarnet-no-such-program", {}, "/"});
  ASSERT_FALSE(missing.ok());
  EXPECT_FALSE(missing.error().ran());
  EXPECT_EQ(missing.error().reason(), "No such file or directory (os error 2)");
  EXPECT_EQ(missing.error().stderr_text, "");
  EXPECT_EQ(missing.error().command_line(), "quarnet-no-such-program");
  EXPECT_EQ(git_error(missing.error()).display(), "io error: No such file or directory (os error 2)");
}

TEST(CommandRunner, CheckedRunnerShowsCommandWithoutDirectory) {
  TempDir tmp;
  std::string repo = make_repo(tmp);
  // The display is "git" plus the arguments joined by spaces, without the repository directory the
  // command ran in.
  auto r = run_git_checked(repo, {"commit", "-m", "fix two bugs"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "git command failed: git commit -m fix two bugs");
}

}  // namespace
}  // namespace quarnet
