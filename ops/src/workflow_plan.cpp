// The dry runs of the workflows: the same refusals, then the steps read off
// the repository's state, in the order the workflow would take them.
#include "workflow_plan.h"

#include <charconv>
#include <filesystem>
#include <optional>

#include "abandon_plan.h"
#include "command_report.h"
#include "config/config.h"
#include "create_pr.h"
#include "git/arguments.h"
#include "git/pull_requests.h"
#include "git/queries.h"
#include "git/runner.h"
#include "guards.h"
#include "lint.h"
#include "pull_requests.h"
#include "text.h"
#include "tool_available.h"

namespace quarnet {

namespace {

namespace fs = std::filesystem;

// The plan's frame: the worktree, its branch and the default branch.
Result<WorkflowPlan, OpsError> begin(const std::string& worktree) {
  WorkflowPlan plan;
  plan.worktree = worktree;
  QN_TRY_ASSIGN(std::optional<std::string> branch, current_branch(worktree));
  plan.branch = branch.value_or("");
  auto main_branch = default_branch(main_repo_root_or_dir(worktree));
  if (main_branch.ok()) plan.default_branch = *main_branch;
  return plan;
}

void add(WorkflowPlan& plan, std::string name, std::string detail = "") {
  plan.steps.push_back({std::move(name), std::move(detail)});
}

bool has_step(const WorkflowPlan& plan, const std::string& name) {
  for (const JournalStep& step : plan.steps) {
    if (step.name == name) return true;
  }
  return false;
}

std::string pr_name(uint64_t number) { return "#" + std::to_string(number); }

// `git rev-list --count RANGE`; none when git cannot answer (no upstream,
// an unknown revision).
Result<std::optional<int64_t>, OpsError> count(const std::string& repo, const std::string& range) {
  QN_TRY_ASSIGN(CommandOutput out, started(run_git(repo, {"rev-list", "--count", range})));
  if (!out.success()) return std::optional<int64_t>();
  const std::string text = trim(out.stdout_text());
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::optional<int64_t>();
  return std::optional<int64_t>(n);
}

std::string commits(int64_t n) { return std::to_string(n) + (n == 1 ? " commit" : " commits"); }

void add_lint(WorkflowPlan& plan, const std::string& repo) {
  const Config config = load_config_or_default(repo);
  if (std::optional<std::string> check = lint_plan(repo, config.lint_check)) {
    add(plan, "lint", *check + " (a failure is repaired once by " + config.agent_model + ")");
  }
}

// The push of the current branch, with how far it is ahead of its upstream.
Result<bool, OpsError> add_push(WorkflowPlan& plan, const std::string& repo, bool after_commit) {
  if (plan.branch.empty()) return false;
  QN_TRY_ASSIGN(std::optional<int64_t> ahead, count(repo, "@{u}..HEAD"));
  if (!ahead) {
    add(plan, "push", "origin " + plan.branch + " (first push, sets its upstream)");
  } else if (*ahead > 0 || after_commit) {
    add(plan, "push", "origin " + plan.branch + " (" + commits(*ahead + (after_commit ? 1 : 0)) + ")");
  } else {
    add(plan, "push", "origin " + plan.branch + " (nothing new)");
  }
  return true;
}

// The draft pull request the commit workflow opens after its push.
Status<OpsError> add_draft_pr(WorkflowPlan& plan, const std::string& repo) {
  if (!gh_available() || plan.branch.empty()) return {};
  QN_TRY_ASSIGN(std::optional<GhPr> open, find_open_pr(repo));
  if (!open) add(plan, "pr create", "draft");
  return {};
}

// The commit workflow's steps over `status` (its porcelain output).
Status<OpsError> add_commit(WorkflowPlan& plan, const std::string& repo, const CommitOptions& options,
                            const std::string& status) {
  if (is_blank(status)) {
    if (options.push) {
      QN_TRY_STATUS(add_push(plan, repo, false));
      if (options.create_draft_pr) QN_TRY_STATUS(add_draft_pr(plan, repo));
    }
    return {};
  }
  for (const std::string& line : split_lines(status)) {
    if (!is_blank(line)) plan.changes.push_back(line);
  }
  if (options.add) add(plan, "stage", "everything (" + std::to_string(plan.changes.size()) + " changed)");
  if (options.lint) add_lint(plan, repo);
  if (!options.message) add(plan, "message", "commit (written by the agent)");
  add(plan, "commit", options.message ? options.message->substr(0, options.message->find('\n')) : "");
  if (options.push) {
    QN_TRY_STATUS(add_push(plan, repo, true));
    if (options.create_draft_pr) QN_TRY_STATUS(add_draft_pr(plan, repo));
  }
  return {};
}

// How many commits `onto` holds that HEAD lacks. For origin/BRANCH, origin
// itself is asked (read-only) where its branch is now, since the workflow
// fetches it first: none when that commit has not been fetched yet, so
// that it cannot be counted here.
Result<std::optional<int64_t>, OpsError> behind(const std::string& repo, const std::string& onto) {
  static constexpr std::string_view kRemotePrefix = "origin/";
  std::string target = onto;
  if (starts_with(onto, kRemotePrefix)) {
    QN_TRY_ASSIGN(CommandOutput listed,
                  started(run_git(repo, {"ls-remote", "origin", "refs/heads/" + onto.substr(kRemotePrefix.size())})));
    const std::string tip = listed.success() ? trim(listed.stdout_text()).substr(0, 40) : "";
    if (tip.size() == 40) {
      QN_TRY_ASSIGN(CommandOutput known, started(run_git(repo, {"cat-file", "-e", tip + "^{commit}"})));
      if (!known.success()) return std::optional<int64_t>();
      target = tip;
    }
  }
  QN_TRY_ASSIGN(std::optional<int64_t> n, count(repo, "HEAD.." + target));
  if (!n) {
    return err(OpsError::other("rebase failed")
                   .with_detail(onto + " is not a branch or commit git knows here; the branch would be left as it is"));
  }
  return n;
}

// The rebase onto `onto`, with how far behind it the branch is.
void add_rebase_step(WorkflowPlan& plan, const std::string& onto, std::optional<int64_t> commits_behind) {
  static constexpr std::string_view kRemotePrefix = "origin/";
  if (starts_with(onto, kRemotePrefix)) add(plan, "fetch", "origin " + onto.substr(kRemotePrefix.size()));
  const std::string how_far = commits_behind ? commits(*commits_behind) + " to take in" : "new commits on origin";
  add(plan, "rebase", onto + " (" + how_far + "; conflicts are repaired once by the agent)");
}

Status<OpsError> add_rebase(WorkflowPlan& plan, const std::string& repo, const std::string& onto) {
  QN_TRY_STATUS(refuse_option_like({{"onto", onto}}));
  QN_TRY_ASSIGN(std::optional<int64_t> n, behind(repo, onto));
  add_rebase_step(plan, onto, n);
  return {};
}

std::optional<std::string> scratch_entries(const std::string& worktree) {
  std::error_code ec;
  fs::directory_iterator it(fs::path(worktree) / "scratch", ec);
  if (ec || it == fs::directory_iterator()) return std::nullopt;
  return std::string("scratch/");
}

}  // namespace

Result<WorkflowPlan, OpsError> plan_commit(const std::string& repo, const CommitOptions& options) {
  QN_TRY_ASSIGN(std::string status, status_porcelain(repo));
  QN_TRY_STATUS(refuse_unfinished(repo, status));
  QN_TRY_ASSIGN(WorkflowPlan plan, begin(repo));
  QN_TRY_STATUS(add_commit(plan, repo, options, status));
  return plan;
}

Result<WorkflowPlan, OpsError> plan_rebase(const std::string& repo, const std::string& onto, bool push) {
  QN_TRY_STATUS(refuse_unfinished(repo));
  QN_TRY_ASSIGN(WorkflowPlan plan, begin(repo));
  QN_TRY_STATUS(add_rebase(plan, repo, onto));
  if (push) QN_TRY_STATUS(add_push(plan, repo, false));
  return plan;
}

Result<WorkflowPlan, OpsError> plan_pr(const std::string& repo, bool refresh, bool lint) {
  if (!gh_available()) return err(gh_not_found());
  QN_TRY_ASSIGN(std::string status, status_porcelain(repo));
  QN_TRY_STATUS(refuse_unfinished(repo, status));
  QN_TRY_ASSIGN(WorkflowPlan plan, begin(repo));
  if (lint) add_lint(plan, repo);
  add(plan, "sync", plan.default_branch + " (where it is checked out and clean)");
  QN_TRY_STATUS(add_commit(plan, repo, pending_work_options(false), status));
  // The workflow rebases when origin's default branch has moved on.
  const std::string onto = "origin/" + plan.default_branch;
  QN_TRY_ASSIGN(std::optional<int64_t> commits_behind, behind(repo, onto));
  if (!commits_behind || *commits_behind > 0) add_rebase_step(plan, onto, commits_behind);
  QN_TRY_ASSIGN(std::optional<GhPr> open, find_open_pr(repo));
  if (!open) {
    add(plan, "message", "pull request (written by the agent)");
    QN_TRY_ASSIGN(std::string base, pr_base_branch(repo));
    add(plan, "pr create", base);
    return plan;
  }
  QN_TRY_ASSIGN(bool unpushed, has_unpushed(repo));
  const bool pending = !is_blank(status);
  if (!refresh && !unpushed && !pending && !open->is_draft) {
    add(plan, "pr", pr_name(open->number) + " stays as it is: " + open->url);
    return plan;
  }
  add(plan, "message", "pull request (written by the agent)");
  add(plan, "pr edit", pr_name(open->number) + " " + open->url);
  if (open->is_draft) add(plan, "pr ready", pr_name(open->number));
  return plan;
}

Result<WorkflowPlan, OpsError> plan_land(const std::string& repo, const LandOptions& options) {
  QN_TRY_ASSIGN(ResolvedWorktree resolved, resolve_worktree(repo, options.worktree));
  const std::string& wt = resolved.worktree;
  QN_TRY_ASSIGN(std::string status, status_porcelain(wt));
  QN_TRY_STATUS(refuse_unfinished(wt, status));
  QN_TRY_ASSIGN(WorkflowPlan plan, begin(wt));
  if (plan.branch.empty()) return err(OpsError::other("not on a branch"));
  QN_TRY_STATUS(refuse_default_branch(plan.branch, plan.default_branch, "land"));
  if (options.strict && !is_blank(status)) {
    return err(OpsError::other("uncommitted changes; commit, stash, or rerun without --strict"));
  }
  if (options.lint) add_lint(plan, wt);
  if (!options.strict) QN_TRY_STATUS(add_commit(plan, wt, pending_work_options(true), status));
  QN_TRY_STATUS(add_rebase(plan, wt, "origin/" + plan.default_branch));
  QN_TRY_STATUS(add_push(plan, wt, false));
  if (std::optional<std::string> scratch = scratch_entries(wt)) add(plan, "clear", *scratch);
  if (options.local) {
    add(plan, "merge", plan.branch + " into " + plan.default_branch + " (here, a merge commit; nothing is pushed)");
    add(plan, "delete", "origin " + plan.branch);
    return plan;
  }
  if (!gh_available()) return err(gh_not_found());
  QN_TRY_ASSIGN(std::optional<GhPr> open, find_open_pr(wt));
  std::string which = "the new pull request";
  if (open) {
    which = pr_name(open->number) + " " + open->url;
  } else if (options.create_pr) {
    add(plan, "pr create", plan.default_branch);
  } else {
    return err(OpsError::other("no open PR found; run qn ops pr or use --create-pr"));
  }
  add(plan, "message", "pull request (written by the agent)");
  add(plan, "pr edit", which);
  add(plan, "pr ready", which);
  add(plan, "pr merge", which + " (squash, once its checks pass)");
  return plan;
}

Result<WorkflowPlan, OpsError> plan_next(const std::string& repo, const NextOptions& options) {
  QN_TRY_ASSIGN(std::string status, status_porcelain(repo));
  QN_TRY_STATUS(refuse_unfinished(repo, status));
  QN_TRY_ASSIGN(WorkflowPlan plan, begin(repo));
  if (plan.branch.empty()) return err(OpsError::other("not on a branch"));
  if (plan.branch == plan.default_branch) return err(OpsError::other("cannot run next from " + plan.default_branch));
  QN_TRY_ASSIGN(BranchPr pr, current_branch_pr(repo));
  std::optional<uint64_t> number = pr.number;
  bool merged = pr.merged;
  if (merged) {
    add(plan, "checkout", plan.default_branch + " (" + pr_name(*number) + " is merged)");
    add(plan, "sync", plan.default_branch);
  }
  QN_TRY_STATUS(add_commit(plan, repo, pending_work_options(true), status));
  // Saving the pending work opens a draft pull request when there is none.
  const bool draft_opened = has_step(plan, "pr create");
  if (options.rebase) QN_TRY_STATUS(add_rebase(plan, repo, "origin/" + plan.default_branch));
  std::string which;
  if (number && !merged) {
    which = pr_name(*number);
  } else if (draft_opened) {
    which = "the new draft pull request";
  } else if (options.create_pr) {
    add(plan, "pr create", plan.default_branch);
    which = "the new pull request";
  }
  if (!which.empty()) {
    add(plan, "message", "pull request (written by the agent)");
    add(plan, "pr merge", which + " (squash, once its checks pass)");
    if (options.block) add(plan, "wait", which + " (up to ten minutes)");
  }
  QN_TRY_ASSIGN(std::string name, next_branch_name(repo, options.wave_name, plan.branch));
  add(plan, "branch", name + " (its random words are drawn anew when it is made)");
  add(plan, "push", "origin " + name + " (sets its upstream)");
  return plan;
}

Result<WorkflowPlan, OpsError> plan_abandon(const std::string& repo, const AbandonOptions& options) {
  const std::string root = main_repo_root_or_dir(repo);
  QN_TRY_ASSIGN(WorkflowPlan plan, begin(repo));
  // The branch as qn ops abandon finds it: checked out in a worktree, or in
  // none (then only its pull request, its branch on origin and the local
  // branch go).
  QN_TRY_ASSIGN(AbandonPlan target, abandon_plan(repo, options.branch));
  plan.branch = target.branch;
  if (!target.local && !target.remote) {
    return err(OpsError::other("no branch named " + target.branch + " here or on origin"));
  }
  if (target.worktree) {
    plan.worktree = *target.worktree;
    QN_TRY_ASSIGN(std::string status, status_porcelain(plan.worktree));
    if (!is_blank(status) && !options.force) return err(OpsError::other("uncommitted changes; use --force"));
    if (!options.force) QN_TRY_STATUS(refuse_unfinished(plan.worktree, status));
    for (const std::string& line : split_lines(status)) {
      if (!is_blank(line)) plan.changes.push_back(line);
    }
  }
  if (gh_available()) {
    QN_TRY_ASSIGN(std::optional<GhPr> open, answered(open_pr_of_branch(root, plan.branch)));
    if (open) add(plan, "pr close", pr_name(open->number) + " " + open->url);
  }
  if (target.remote) add(plan, "delete", "origin " + plan.branch);
  if (target.worktree) {
    add(plan, "remove", plan.worktree + (plan.changes.empty() ? "" : " (its uncommitted changes are lost)"));
  }
  if (target.local) add(plan, "delete", plan.branch);
  return plan;
}

}  // namespace quarnet
