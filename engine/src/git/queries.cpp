// Repository queries. Several turn an unsuccessful git into an answer
// (no branch, "main", false); the workflows depend on those choices.
#include "git/queries.h"

#include "git/arguments.h"
#include "git/runner.h"
#include "text.h"

namespace quarnet {

Result<std::string, GitError> status_porcelain(const std::string& dir) {
  QN_TRY_ASSIGN(CommandOutput out, run_git(dir, {"status", "--porcelain"}));
  if (!out.success()) return err(GitError::command_failed("git status --porcelain", out.stderr_text()));
  return out.stdout_text();
}

Result<bool, GitError> is_clean(const std::string& dir) {
  QN_TRY_ASSIGN(std::string status, status_porcelain(dir));
  return is_blank(status);
}

Result<std::optional<std::string>, GitError> current_branch(const std::string& dir) {
  QN_TRY_ASSIGN(CommandOutput out, run_git(dir, {"symbolic-ref", "--short", "HEAD"}));
  if (!out.success()) return std::optional<std::string>();
  return std::optional<std::string>(trim(out.stdout_text()));
}

namespace {

// Without a recorded origin/HEAD (a repository made with `git init` and
// `git remote add` has none), the default branch is origin's main, else
// origin's master, whichever exists; "main" when neither does.
Result<std::string, GitError> default_without_origin_head(const std::string& dir) {
  QN_TRY_ASSIGN(CommandOutput out, run_git(dir, {"for-each-ref", "--format=%(refname)", "refs/remotes/origin/main",
                                                 "refs/remotes/origin/master"}));
  const std::vector<std::string> refs = out.success() ? split_lines(out.stdout_text()) : std::vector<std::string>();
  for (const char* name : {"main", "master"}) {
    for (const std::string& ref : refs) {
      if (ref == std::string("refs/remotes/origin/") + name) return std::string(name);
    }
  }
  return std::string("main");
}

}  // namespace

Result<std::string, GitError> default_branch(const std::string& dir) {
  QN_TRY_ASSIGN(CommandOutput out,
                run_git(dir, {"symbolic-ref", "--quiet", "--short", "refs/remotes/origin/HEAD"}));
  if (!out.success()) return default_without_origin_head(dir);
  std::string text = trim(out.stdout_text());
  if (text.empty()) return default_without_origin_head(dir);
  size_t slash = text.find('/');
  if (slash != std::string::npos) {
    std::string rest = trim(std::string_view(text).substr(slash + 1));
    if (!rest.empty()) return rest;
  }
  return text;
}

static const char kCommonDirCommand[] = "git rev-parse --git-common-dir";

Result<std::string, GitError> git_common_dir(const std::string& dir) {
  QN_TRY_ASSIGN(CommandOutput out, run_git(dir, {"rev-parse", "--path-format=absolute", "--git-common-dir"}));
  if (!out.success()) return err(GitError::command_failed(kCommonDirCommand, out.stderr_text()));
  return trim(out.stdout_text());
}

Result<std::string, GitError> main_repo_root(const std::string& dir) {
  QN_TRY_ASSIGN(std::string path, git_common_dir(dir));
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  size_t slash = path.rfind('/');
  if (path.empty() || path == "/" || slash == std::string::npos) {
    return err(GitError::command_failed(kCommonDirCommand, "unable to resolve common dir parent"));
  }
  std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  return parent;
}

std::vector<WorktreeInfo> parse_worktree_list(const std::string& porcelain) {
  std::vector<WorktreeInfo> list;
  std::optional<WorktreeInfo> open;
  for (const std::string& line : split_lines(porcelain)) {
    if (starts_with(line, "worktree ")) {
      if (open) list.push_back(std::move(*open));
      open = WorktreeInfo{trim(std::string_view(line).substr(9)), std::nullopt, std::nullopt};
    } else if (starts_with(line, "branch ")) {
      std::string ref = trim(std::string_view(line).substr(7));
      if (starts_with(ref, "refs/heads/")) ref = ref.substr(11);
      if (open) open->branch = ref;
    } else if (trim_view(line) == "detached") {
      if (open) open->branch.reset();
    }
  }
  if (open) list.push_back(std::move(*open));
  return list;
}

std::string main_repo_root_or_dir(const std::string& dir) {
  auto root = main_repo_root(dir);
  return root.ok() ? *root : dir;
}

namespace {

// The branch name in `upstream` ("origin/feature/login"): without the name
// of the remote `branch` tracks, so a name with slashes stays whole
// ("feature/login"). A branch tracking a local branch (remote ".") has no
// remote part.
std::string without_remote(const std::string& worktree, const std::string& branch, std::string upstream) {
  auto remote = run_git(worktree, {"config", "--get", "branch." + branch + ".remote"});
  if (!remote.ok() || !remote->success()) return upstream;
  std::string prefix = trim(remote->stdout_text()) + "/";
  if (prefix != "./" && starts_with(upstream, prefix) && upstream.size() > prefix.size()) {
    upstream.erase(0, prefix.size());
  }
  return upstream;
}

}  // namespace

Result<std::vector<WorktreeInfo>, GitError> list_worktrees(const std::string& dir) {
  QN_TRY_ASSIGN(std::string main_branch, default_branch(dir));
  QN_TRY_ASSIGN(CommandOutput out, run_git(dir, {"worktree", "list", "--porcelain"}));
  if (!out.success()) return err(GitError::command_failed("git worktree list --porcelain", out.stderr_text()));
  std::vector<WorktreeInfo> list = parse_worktree_list(out.stdout_text());
  for (WorktreeInfo& wt : list) {
    auto up = run_git(wt.path, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{upstream}"});
    if (!up.ok() || !up->success()) continue;
    std::string text = trim(up->stdout_text());
    if (text.empty()) continue;
    if (wt.branch) text = without_remote(wt.path, *wt.branch, std::move(text));
    if (text != main_branch) wt.upstream = text;
  }
  return list;
}

Result<std::string, GitError> rev_parse(const std::string& dir, const std::string& refspec) {
  QN_TRY_STATUS(refuse_option_like({{"refspec", refspec}}));
  QN_TRY_ASSIGN(std::string out, run_git_checked(dir, {"rev-parse", refspec}));
  return trim(out);
}

bool branch_exists(const std::string& dir, const std::string& branch) {
  auto r = run_git(dir, {"show-ref", "--verify", "refs/heads/" + branch},
                   {.directory = DirectoryUse::WorkingDirectory});
  return r.ok() && r->success();
}

}  // namespace quarnet
