// Creating or refreshing the pull request of a branch, with the base-branch
// rule for branches stacked on another branch's work.
#include "create_pr.h"

#include <charconv>

#include "browser.h"
#include "command_report.h"
#include "commit.h"
#include "git/queries.h"
#include "git/runner.h"
#include "git/sync.h"
#include "guards.h"
#include "lint.h"
#include "messages.h"
#include "pull_requests.h"
#include "rebase_recovery.h"
#include "stack_parent.h"
#include "text.h"

namespace quarnet {

namespace {

Result<std::string, OpsError> default_of(const std::string& repo) {
  QN_TRY_ASSIGN(std::string name, default_branch(main_repo_root_or_dir(repo)));
  return name;
}

// What `git rev-list --count RANGE` in repo answered.
struct CommitCount {
  bool git_ok = false;           // git exited successfully
  std::optional<int32_t> value;  // its output, when that is a number
};

Result<CommitCount, OpsError> count_commits(const std::string& repo, const std::string& range) {
  QN_TRY_ASSIGN(CommandOutput out, started(run_git(repo, {"rev-list", "--count", range})));
  CommitCount count;
  count.git_ok = out.success();
  if (!count.git_ok) return count;
  std::string text = trim(out.stdout_text());
  int32_t n = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, n);
  if (!text.empty() && ec == std::errc() && ptr == end) count.value = n;
  return count;
}

}  // namespace

Result<int32_t, OpsError> behind_count(const std::string& repo) {
  QN_TRY_ASSIGN(std::string main_branch, default_of(repo));
  QN_TRY_ASSIGN(CommitCount count, count_commits(repo, "HEAD..origin/" + main_branch));
  return count.value.value_or(0);
}

Result<bool, OpsError> has_unpushed(const std::string& repo) {
  QN_TRY_ASSIGN(CommitCount count, count_commits(repo, "@{u}..HEAD"));
  if (!count.git_ok) return true;  // no upstream yet
  return count.value.value_or(0) > 0;
}

namespace {

// The base for a branch stacked on `parent`: the parent while its pull
// request is not merged, else `merged_base`.
Result<std::string, OpsError> base_on(const std::string& repo, const std::string& parent,
                                      const std::string& merged_base) {
  QN_TRY_ASSIGN(std::optional<std::string> state, answered(pr_state_of_branch(repo, parent)));
  return state == "MERGED" ? merged_base : parent;
}

}  // namespace

Result<std::string, OpsError> pr_base_branch(const std::string& repo) {
  const std::string root = main_repo_root_or_dir(repo);
  QN_TRY_ASSIGN(std::optional<std::string> branch, current_branch(repo));
  if (!branch) return err(OpsError::other("not on a branch"));
  QN_TRY_ASSIGN(std::string default_name, default_branch(root));
  // The parent qn recorded when it started the branch comes first.
  QN_TRY_ASSIGN(std::optional<StackParent> parent, read_parent(repo, *branch));
  if (parent) return parent->branch == default_name ? default_name : base_on(repo, parent->branch, default_name);
  auto worktrees = list_worktrees(root);
  if (worktrees.ok()) {
    for (const WorktreeInfo& wt : *worktrees) {
      if (wt.branch != branch) continue;
      // A tracked branch named "main", or merged, gives "main" whatever the
      // default branch is called.
      if (wt.upstream && *wt.upstream != *branch) {
        return *wt.upstream == "main" ? std::string("main") : base_on(repo, *wt.upstream, "main");
      }
      break;
    }
  }
  return default_name;
}

Result<PrResult, OpsError> create_or_update_pr(const std::string& repo, bool refresh, bool lint,
                                               Journal& journal) {
  if (!gh_available()) return err(gh_not_found());
  QN_TRY_STATUS(refuse_unfinished(repo));
  QN_TRY_STATUS(journal.before_change(repo));
  if (lint) QN_TRY_STATUS(lint_with_repair(repo, journal));

  const std::string root = main_repo_root_or_dir(repo);
  QN_TRY_ASSIGN(std::string main_branch, default_branch(root));
  journal.step("sync", main_branch);
  QN_TRY_ASSIGN(bool synced, sync_main(root, main_branch));
  if (!synced) return err(sync_refused(root, main_branch));

  QN_TRY_STATUS(commit_workflow(repo, pending_work_options(false), journal));

  QN_TRY_ASSIGN(int32_t behind, behind_count(repo));
  if (behind > 0) {
    QN_TRY_ASSIGN(std::string onto, default_of(repo));
    QN_TRY_STATUS(rebase_with_recovery(repo, "origin/" + onto, true, journal));
  }

  QN_TRY_ASSIGN(std::optional<GhPr> existing, find_open_pr(repo));
  if (!existing) {
    journal.step("message", "pull request");
    QN_TRY_ASSIGN(MessagePayload message, generate_pr_message(repo));
    QN_TRY_ASSIGN(std::string base, pr_base_branch(repo));
    journal.step("pr create", base);
    auto url = pr_create(repo, message.title, message.body, base);
    QN_TRY_STATUS(report(url, FailureRule::subcommand()));
    QN_TRY_ASSIGN(std::optional<GhPr> created, find_open_pr(repo));
    record_pr(journal, JournalFact::Kind::PrCreated, created ? created->number : 0, *url);
    if (created && created->is_draft) {
      journal.step("pr ready", "#" + std::to_string(created->number));
      QN_TRY_STATUS(report(pr_ready(repo, {created->number}), FailureRule::subcommand()));
      record_pr(journal, JournalFact::Kind::PrReady, created->number, *url);
    }
    journal.open_page(*url);
    return PrResult{*url, true, false};
  }

  const GhPr& pr = *existing;
  if (!refresh) {
    QN_TRY_ASSIGN(bool unpushed, has_unpushed(repo));
    if (!unpushed && !pr.is_draft) {
      journal.open_page(pr.url);
      return PrResult{pr.url, false, false};
    }
  }
  QN_TRY_ASSIGN(std::optional<std::string> diff, started(pr_diff(repo)));
  journal.step("message", "pull request");
  QN_TRY_ASSIGN(MessagePayload message,
                diff ? generate_pr_message_for_diff(repo, diff) : generate_pr_message(repo));
  PrUpdate refresh_steps;
  refresh_steps.edit = FailureRule::subcommand();
  if (pr.is_draft) refresh_steps.ready = FailureRule::subcommand();
  QN_TRY_STATUS(update_pr(repo, {pr.number}, message, refresh_steps, journal));
  journal.open_page(pr.url);
  return PrResult{pr.url, false, true};
}

}  // namespace quarnet
