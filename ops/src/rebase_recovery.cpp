// Rebase with recovery: the rebase primitive backs out of a conflicting
// rebase, so the agent is asked once to change the branch until the rebase
// can succeed, and the rebase is run a second and last time.
#include "rebase_recovery.h"

#include "config/config.h"
#include "git/quoted_path.h"
#include "git/runner.h"
#include "git/sync.h"
#include "guards.h"
#include "push.h"
#include "stream/console.h"
#include "text.h"
#include "workflow_agent.h"

namespace quarnet {

namespace {

// "rebase failed", with why: git's reason, or the files still in conflict.
// Either way no rebase is left in progress; `after` says where the branch
// is.
OpsError rebase_failed(const RebaseResult& result, const std::string& onto, const std::string& after) {
  std::string why;
  if (result.conflicts) {
    why = "conflicts with " + onto + " in:";
    for (const std::string& path : *result.conflicts) why += "\n  " + quote_path(path);
    why += "\nthe rebase was backed out; ";
  } else {
    why = (result.reason.empty() ? "git rebase " + onto + " did not succeed" : result.reason) + "\n";
  }
  return OpsError::other("rebase failed").with_detail(why + after);
}

// One conflicting path per line; a path that holds a line feed (or another
// control character, a quote or a backslash) is quoted as git shows it.
std::string conflict_task(const std::vector<std::string>& paths) {
  std::string task = "Resolve git rebase conflicts.\n\nConflicts:\n";
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i) task += '\n';
    task += quote_path(paths[i]);
  }
  return task + "\n\nFix conflicts and ensure the rebase can be retried.";
}

Status<OpsError> repair_conflicts(const std::string& repo, const std::vector<std::string>& paths,
                                  const Journal& journal) {
  const Config config = load_config_or_default(repo);
  QN_TRY_ASSIGN(std::string context, repair_context(repo, config, std::nullopt));
  const std::string prompt = context + "\n\n<qn:task>\n" + conflict_task(paths) + "\n</qn:task>";
  QN_TRY_STATUS(run_workflow_agent(repo, config, prompt, AgentTask::Repair, journal.live_agents()));
  return {};
}

// Shows `git status` after the repair (on standard error, beside the other
// progress); nothing about it can fail the rebase.
void show_status(const std::string& repo) {
  auto status = run_git(repo, {"status"});
  if (!status.ok()) return;
  console_write(Console::Err, status->stdout_text());
  console_write(Console::Err, status->stderr_text());
}

}  // namespace

Result<bool, OpsError> rebase_with_recovery(const std::string& repo, const std::string& onto, bool push,
                                            Journal& journal) {
  return rebase_onto_with_recovery(repo, onto, std::nullopt, push, journal);
}

Result<bool, OpsError> rebase_onto_with_recovery(const std::string& repo, const std::string& onto,
                                                 const std::optional<std::string>& base_commit, bool push,
                                                 Journal& journal) {
  QN_TRY_STATUS(refuse_unfinished(repo));
  static constexpr std::string_view kRemotePrefix = "origin/";
  if (starts_with(onto, kRemotePrefix)) {
    // Only freshens the reference; a failed fetch leaves the rebase to
    // report a missing one.
    journal.step("fetch", "origin " + onto.substr(kRemotePrefix.size()));
    (void)fetch(repo, "origin", onto.substr(kRemotePrefix.size()));
  }
  QN_TRY_STATUS(journal.before_change(repo));
  journal.step("rebase", onto);
  QN_TRY_ASSIGN(RebaseResult first, rebase(repo, onto, base_commit));
  if (!first.success) {
    if (!first.conflicts) return err(rebase_failed(first, onto, "the branch is unchanged"));
    journal.step("conflict repair", std::to_string(first.conflicts->size()) + " files");
    QN_TRY_STATUS(repair_conflicts(repo, *first.conflicts, journal));
    QN_TRY_STATUS(refuse_left_unfinished(repo, "the conflict repair"));
    show_status(repo);
    journal.step("rebase", onto);
    QN_TRY_ASSIGN(RebaseResult second, rebase(repo, onto, base_commit));
    if (!second.success) {
      return err(rebase_failed(second, onto, "the branch is as the repair left it (qn ops undo brings it back)"));
    }
  }
  if (push) QN_TRY_STATUS(push_branch(repo, journal));
  return true;
}

}  // namespace quarnet
