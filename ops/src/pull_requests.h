// The workflows' pull-request steps over the gh invocations of the command
// layer (git/pull_requests.h): whether gh is there, the open pull request of
// the current branch, the draft opened after a push, and the update of a
// pull request (new title and body, ready, queued squash merge), whose gh
// runs each workflow reads by rules of its own.
#pragma once

#include <optional>
#include <string>

#include "command_report.h"
#include "git/pull_requests.h"
#include "journal.h"
#include "messages.h"
#include "ops_error.h"
#include "result.h"

namespace quarnet {

bool gh_available();
// "gh CLI not found", the failure of a workflow that needs gh, with gh
// named as the missing program.
OpsError gh_not_found();

// The open pull request of the branch checked out in `dir`; "not on a
// branch" on a detached head, and gh's error when it cannot tell.
Result<std::optional<GhPr>, OpsError> find_open_pr(const std::string& dir);

// The current branch's pull request as next sees it: its number, if it has
// one, and whether it has merged. A failing gh is its error.
struct BranchPr {
  std::optional<uint64_t> number;
  bool merged = false;
};
Result<BranchPr, OpsError> current_branch_pr(const std::string& repo);

// After a push: a draft pull request filled from the commits, unless gh is
// not installed or one is open already. gh refusing (not signed in, no
// remote on the service) leaves the branch without one; that is no failure.
Status<OpsError> open_draft_pr(const std::string& repo, Journal& journal = Journal::none());

// The steps of a workflow's update of a pull request, each with the rule by
// which its gh run is read; a step without a rule is not taken.
struct PrUpdate {
  OutputUse output = OutputUse::Capture;  // gh's output: captured, or on the terminal
  FailureRule edit;                       // the new title and body
  std::optional<FailureRule> ready;       // marking a draft ready
  std::optional<FailureRule> merge;       // queueing the squash merge
  std::string branch;                     // whose pull request it is, for the journal
};

// Records a pull-request fact of `kind` about pull request `number` (0: the
// one of `branch`).
void record_pr(Journal& journal, JournalFact::Kind kind, uint64_t number, std::string url,
               std::string branch = "");

// Rewrites the pull request's title and body, then marks it ready and
// queues its squash merge (the title as the merge commit's subject, the body
// as its body) as the update says.
Status<OpsError> update_pr(const std::string& dir, PrRef pr, const MessagePayload& message, const PrUpdate& update,
                           Journal& journal = Journal::none());

}  // namespace quarnet
