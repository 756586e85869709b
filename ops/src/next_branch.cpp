// The next-branch workflow and its companions: the move to the synced
// default branch once the pull request is merged, the queued squash merge
// and the wait for it.
#include "next_branch.h"

#include <cerrno>

#include "command_report.h"
#include "commit.h"
#include "config/config.h"
#include "create_pr.h"
#include "git/branch_names.h"
#include "git/operations.h"
#include "git/queries.h"
#include "git/runner.h"
#include "git/sync.h"
#include "guards.h"
#include "messages.h"
#include "process.h"
#include "pull_requests.h"
#include "rebase_recovery.h"
#include "stack.h"
#include "stack_parent.h"
#include "stream/console.h"
#include "text.h"
#include "worktree_naming.h"

namespace quarnet {

Status<OpsError> checkout_and_sync(const std::string& repo, const std::string& default_branch, Journal& journal,
                                   OutputUse output) {
  journal.step("checkout", default_branch);
  auto checkout = run_command(git_request(repo, {"checkout", default_branch}, {.output = output}));
  QN_TRY_STATUS(report(checkout, FailureRule::with_sentence("failed to checkout " + default_branch)));
  journal.fact({.kind = JournalFact::Kind::CheckedOut, .branch = default_branch});
  journal.step("sync", default_branch);
  QN_TRY_ASSIGN(bool synced, sync_main(repo, default_branch));
  if (!synced) return err(sync_refused(repo, default_branch));
  return {};
}

Status<OpsError> enable_auto_merge(const std::string& repo, uint64_t number, Journal& journal) {
  // The service queues no merge of a draft, so a draft is marked ready first.
  QN_TRY_ASSIGN(std::optional<bool> draft, answered(pr_is_draft(repo, {number})));
  journal.step("message", "pull request");
  QN_TRY_ASSIGN(MessagePayload message, generate_pr_message(repo));
  // gh speaks on the terminal; a refused edit does not keep the merge from
  // being asked for.
  PrUpdate update;
  update.output = OutputUse::Show;
  update.edit = FailureRule::ignore();
  if (draft.value_or(false)) update.ready = FailureRule::subcommand();
  update.merge = FailureRule::with_sentence("failed to enable auto-merge");
  return update_pr(repo, {number}, message, update, journal);
}

Status<OpsError> wait_for_merge(const std::string& repo, uint64_t number, const MergeWait& timing) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  for (;;) {
    if (Clock::now() - start >= timing.limit) return err(OpsError::other("timeout waiting for merge"));
    QN_TRY_ASSIGN(std::optional<std::string> state, answered(pr_state(repo, {number})));
    if (state) {
      std::string word = upper_case(*state);
      if (word == "MERGED") return {};
      if (word == "CLOSED") return err(OpsError::other("PR closed without merge"));
    }
    // Ctrl-C ends the wait at once; the caller reports the interrupt.
    if (!sleep_interruptible(timing.poll)) return err(OpsError::io(SysError{EINTR}.text()));
  }
}

Result<std::string, OpsError> next_branch_name(const std::string& repo, const std::optional<std::string>& wave_name,
                                               const std::string& current) {
  std::string task;
  if (wave_name) {
    task = *wave_name;
  } else if (std::optional<std::string> name = worktree_name(repo)) {
    task = *name;
  } else {
    task = current;
  }

  Config config = load_config_or_default(repo);
  const std::string tmpl = config.branch_names ? config.branch_names->schema : kDefaultBranchNameSchema;
  auto generated = generate_branch_name(task, tmpl, repo);
  if (!generated.ok()) return err(OpsError::other("failed to generate branch name: " + generated.error().display()));
  std::string branch = *generated;
  while (branch_exists(repo, branch)) {
    branch += '.';
    branch += random_word_pair();
  }
  return branch;
}

Result<std::string, OpsError> next_branch(const std::string& repo, const NextOptions& options, Journal& journal) {
  QN_TRY_ASSIGN(std::string default_name, default_branch(main_repo_root_or_dir(repo)));
  QN_TRY_STATUS(refuse_unfinished(repo));
  QN_TRY_ASSIGN(std::optional<std::string> current, current_branch(repo));
  if (!current) return err(OpsError::other("not on a branch"));
  if (*current == default_name) return err(OpsError::other("cannot run next from " + default_name));

  // A merged pull request: the next branch starts from the synced default
  // branch, and nothing of the merged branch is saved, rebased or queued.
  QN_TRY_ASSIGN(BranchPr pr, current_branch_pr(repo));
  std::optional<uint64_t> number = pr.number;
  bool merged = pr.merged;
  if (merged) {
    // Changes in the tree would be carried onto the default branch.
    QN_TRY_ASSIGN(std::string status, status_porcelain(repo));
    if (!is_blank(status)) {
      return err(OpsError::other("uncommitted changes, and the pull request of " + *current +
                                 " is already merged: commit them on a branch or stash them, then run next again"));
    }
    QN_TRY_STATUS(journal.before_change(repo));
    QN_TRY_STATUS(checkout_and_sync(repo, default_name, journal));
  } else {
    QN_TRY_STATUS(journal.before_change(repo));
    QN_TRY_STATUS(commit_workflow(repo, pending_work_options(true), journal));

    if (options.rebase) {
      QN_TRY_STATUS(rebase_with_recovery(repo, "origin/" + default_name, true, journal));
      // On the default branch now: a pull request still based on a parent
      // that has merged would merge into that parent.
      QN_TRY_STATUS(settle_merged_parent(repo, *current, default_name, journal));
    }

    QN_TRY_ASSIGN(number, answered(current_pr_number(repo)));
    if (number) {
      QN_TRY_STATUS(enable_auto_merge(repo, *number, journal));
      if (options.block) {
        // The wait can take minutes; say what it waits for.
        console_write(Console::Err, "waiting for pull request #" + std::to_string(*number) + " to merge\n");
        journal.step("wait", "#" + std::to_string(*number));
        QN_TRY_STATUS(wait_for_merge(repo, *number));
        // Merged (squashed, as a rule): the next branch starts from the
        // default branch that now holds the work, not from its old commits.
        merged = true;
        QN_TRY_STATUS(checkout_and_sync(repo, default_name, journal, OutputUse::Capture));
      }
    } else if (options.create_pr) {
      QN_TRY_STATUS(create_or_update_pr(repo, true, false, journal));
      QN_TRY_ASSIGN(number, answered(current_pr_number(repo)));
      if (number) QN_TRY_STATUS(enable_auto_merge(repo, *number, journal));
    }
  }

  QN_TRY_ASSIGN(std::string branch, next_branch_name(repo, options.wave_name, *current));
  journal.step("branch", branch);
  QN_TRY_ASSIGN(BranchInfo created, create_branch(repo, branch));
  journal.fact({.kind = JournalFact::Kind::BranchCreated, .commit = created.old_head, .branch = branch});
  // Started on unmerged work, the new branch is stacked on the current one:
  // its pull request goes against it until it merges.
  if (!merged) QN_TRY_STATUS(record_parent(repo, branch, StackParent{*current, created.old_head}));
  journal.step("push", "origin " + branch);
  QN_TRY_STATUS(push_with_upstream(repo, "origin", branch));
  journal.fact({.kind = JournalFact::Kind::Push, .commit = created.old_head, .branch = branch, .remote = "origin"});
  return branch;
}

}  // namespace quarnet
