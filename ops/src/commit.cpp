// The commit workflow: stage, lint with one agent repair, commit with a
// message the agent writes (or the caller gives), then optionally push and
// open a draft pull request.
#include "commit.h"

#include "command_report.h"
#include "git/operations.h"
#include "git/queries.h"
#include "git/runner.h"
#include "guards.h"
#include "lint.h"
#include "messages.h"
#include "pull_requests.h"
#include "push.h"
#include "staged_changes.h"
#include "text.h"

namespace quarnet {

namespace {

// "qn [parents...] task: title", with the body after a blank line when it
// says anything.
std::string compose_message(const CommitOptions& options, const MessagePayload& payload) {
  std::string prefix = "qn ";
  for (const std::string& parent : options.flow_parents) prefix += parent + " ";
  prefix += options.task;
  std::string message = prefix + ": " + payload.title;
  if (!is_blank(payload.body)) message += "\n\n" + payload.body;
  return message;
}

Status<OpsError> publish(const std::string& repo, const CommitOptions& options, Journal& journal) {
  QN_TRY_STATUS(push_branch(repo, journal));
  if (options.create_draft_pr) QN_TRY_STATUS(open_draft_pr(repo, journal));
  return {};
}

// The paths staged now (their index entries differ from HEAD's).
Result<std::vector<std::string>, OpsError> staged_paths(const std::string& repo) {
  QN_TRY_ASSIGN(CommandOutput out, started(run_git(repo, {"diff", "--cached", "--name-only", "-z"})));
  return split_nul(out.stdout_bytes);
}

// Stages the files at `paths` as they are now (removals too), and nothing else.
Status<OpsError> stage_paths(const std::string& repo, const std::vector<std::string>& paths) {
  if (paths.empty()) return {};
  std::vector<std::string> args = {"add", "-A", "--"};
  for (const std::string& path : paths) args.push_back(":(top,literal)" + path);
  QN_TRY_STATUS(run_git_checked(repo, args));
  return {};
}



}  // namespace

CommitOptions pending_work_options(bool create_draft_pr) {
  CommitOptions options;
  options.add = true;
  options.lint = false;
  options.push = true;
  options.create_draft_pr = create_draft_pr;
  return options;
}

Result<bool, OpsError> commit_workflow(const std::string& repo, const CommitOptions& options, Journal& journal) {
  QN_TRY_ASSIGN(std::string status, status_porcelain(repo));
  QN_TRY_STATUS(refuse_unfinished(repo, status));
  if (is_blank(status)) {
    if (options.push) QN_TRY_STATUS(publish(repo, options, journal));
    return false;
  }
  QN_TRY_STATUS(journal.before_change(repo));
  // Without `add`, what the user staged is what is committed: a repair's
  // changes to those files are staged, and nothing else.
  std::vector<std::string> staged_before;
  if (!options.add && options.lint) {
    QN_TRY_ASSIGN(staged_before, staged_paths(repo));
  }
  if (options.add) {
    journal.step("stage", "everything");
    QN_TRY_STATUS(stage_all(repo));
  }
  bool made = false;  // the lint repair may commit on its own
  if (options.lint) {
    QN_TRY_ASSIGN(LintRepair lint, lint_with_repair(repo, journal));
    made = lint.agent_commits > 0;
    // The lint checks the files on disk, and a repair changes them there:
    // stage again so that the commit holds what passed.
    if (options.add) {
      QN_TRY_STATUS(stage_all(repo));
    } else if (lint.repaired) {
      QN_TRY_STATUS(stage_paths(repo, staged_before));
    }
  }
  QN_TRY_ASSIGN(bool staged, has_staged_changes(repo));
  if (staged) {
    std::string message;
    if (options.message) {
      message = *options.message;
    } else {
      journal.step("message", "commit");
      QN_TRY_ASSIGN(MessagePayload payload, generate_commit_message(repo));
      message = compose_message(options, payload);
    }
    journal.step("commit");
    QN_TRY_STATUS(commit(repo, message));
    journal.fact({.kind = JournalFact::Kind::Commit, .commit = commit_for_journal(repo, "HEAD", journal),
                  .subject = message.substr(0, message.find('\n'))});
    made = true;
  }
  // Nothing is pushed when nothing was committed.
  if (made && options.push) QN_TRY_STATUS(publish(repo, options, journal));
  return made;
}

}  // namespace quarnet
