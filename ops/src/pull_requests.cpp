// The workflows' pull-request steps.
#include "pull_requests.h"

#include "git/queries.h"
#include "text.h"
#include "tool_available.h"

namespace quarnet {

bool gh_available() { return tool_available("gh"); }

// The message stays generic; missing_program names gh separately, in a field of its own.
OpsError gh_not_found() {
  OpsError e = OpsError::other("gh CLI not found");
  e.missing_program = "gh";
  return e;
}

Result<std::optional<GhPr>, OpsError> find_open_pr(const std::string& dir) {
  // A failure to read the branch is returned as it is; a detached head has no branch and so no
  // pull request to look up.
  QN_TRY_ASSIGN(std::optional<std::string> branch, current_branch(dir));
  if (!branch) return err(OpsError::other("not on a branch"));
  return answered(open_pr_of_branch(dir, *branch));
}

Result<BranchPr, OpsError> current_branch_pr(const std::string& repo) {
  BranchPr pr;
  // With no number, gh is asked nothing more and merged stays false.
  QN_TRY_ASSIGN(pr.number, answered(current_pr_number(repo)));
  if (pr.number) {
    QN_TRY_ASSIGN(std::optional<std::string> state, answered(pr_state(repo, {*pr.number})));
    // The state is compared upper-cased, so any casing of merged counts; a missing state counts as
    // not merged.
    pr.merged = state && upper_case(*state) == "MERGED";
  }
  return pr;
}

Status<OpsError> open_draft_pr(const std::string& repo, Journal& journal) {
  if (!gh_available()) return {};
  QN_TRY_ASSIGN(std::optional<std::string> branch, current_branch(repo));
  if (!branch) return err(OpsError::other("not on a branch"));
  auto open = open_pr_of_branch(repo, *branch);
  // gh that cannot tell (not signed in, no network) is asked to create one
  // all the same: it refuses a second pull request of a branch, and a
  // refusal leaves the branch without a draft.
  if (!open.ok() && !open.error().ran()) return err(OpsError::io(open.error().reason()));
  // A pull request already open for the branch leaves nothing to create.
  if (open.ok() && *open) return {};
  journal.step("pr create", "draft");
  auto created = pr_create_draft(repo);
  // Only a failure of kind Io is returned; any other refusal by gh ends the step without a draft
  // and without an error.
  if (!created.ok() && created.error().kind == GitError::Kind::Io) return err(OpsError::io(created.error().io_text));
  // gh's trimmed output is stored as the fact's url, with number 0 since no number is known here.
  if (created.ok()) record_pr(journal, JournalFact::Kind::PrCreated, 0, trim(*created));
  return {};
}

void record_pr(Journal& journal, JournalFact::Kind kind, uint64_t number, std::string url, std::string branch) {
  journal.fact({.kind = kind, .branch = std::move(branch), .url = std::move(url), .number = number});
}

Status<OpsError> update_pr(const std::string& dir, PrRef pr, const MessagePayload& message, const PrUpdate& update,
                           Journal& journal) {
  using Kind = JournalFact::Kind;
  // A reference without a number journals as 0, and its steps name no pull request.
  const uint64_t number = pr.number.value_or(0);
  std::string which;
  if (pr.number) which.append("#").append(std::to_string(*pr.number));
  journal.step("pr edit", which);
  auto edited = pr_edit(dir, pr, message.title, message.body, update.output);
  // report judges the edit by its rule, and the update stops here when that rule makes the outcome
  // a failure; the fact is journaled only when gh itself succeeded.
  QN_TRY_STATUS(report(edited, update.edit));
  if (edited.ok()) record_pr(journal, Kind::PrEdited, number, "", update.branch);
  if (update.ready) {
    journal.step("pr ready", which);
    auto ready = pr_ready(dir, pr, update.output);
    QN_TRY_STATUS(report(ready, *update.ready));
    if (ready.ok()) record_pr(journal, Kind::PrReady, number, "", update.branch);
  }
  if (update.merge) {
    journal.step("pr merge", which);
    QN_TRY_STATUS(report(pr_merge_squash(dir, pr, message.title, message.body, update.output), *update.merge));
    record_pr(journal, Kind::MergeQueued, number, "", update.branch);
  }
  return {};
}

}  // namespace quarnet
