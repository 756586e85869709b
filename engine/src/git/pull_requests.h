// Every gh invocation about pull requests, with its argument vector and what
// is read back. The pull request concerned is the one gh associates with the
// branch checked out in `dir`, or the one a PrRef names by number.
//
// The public module's question (pr_exists) answers false when gh exits
// unsuccessfully. The workflows' questions answer "none" only when gh itself
// says there is no pull request; any other failure (no network, not signed
// in, the service failing) is the CommandError record, as is every failed
// change, so that each workflow reads it by its own rule.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "error.h"
#include "git/runner.h"
#include "result.h"

namespace quarnet {

struct GhPr {
  std::string url;
  std::string state;
  uint64_t number = 0;
  bool is_draft = false;
  std::string head_oid;  // the head commit, when the listing asked for headRefOid
};

// The `gh pr list --json url,state,isDraft,number[,headRefOid]` output;
// anything but an array of well-formed objects is an empty list.
std::vector<GhPr> parse_pr_list(const std::string& json);

// What `gh pr view BRANCH` tells of a branch's pull request, for an
// overview of a stack.
struct GhPrSummary {
  uint64_t number = 0;
  std::string state;  // upper case: OPEN, CLOSED, MERGED
  bool is_draft = false;
  std::string base;    // the branch it would merge into
  std::string url;
  std::string checks;  // "passing", "failing", "pending", or "" when it has none
};

// The summary in gh's `--json number,state,isDraft,baseRefName,url,
// statusCheckRollup` output; none when it is not one.
std::optional<GhPrSummary> parse_pr_summary(const std::string& json);

// Which pull request a command is about: none, the current branch's.
struct PrRef {
  std::optional<uint64_t> number;
};

// The three operations of the public module.
// True when gh shows a pull request with a state.
Result<bool, GitError> pr_exists(const std::string& dir);
// Opens a draft filled from the commits; its address.
Result<std::string, GitError> pr_create_draft(const std::string& dir);
// Queues the squash merge, with the service's own subject and body.
Status<GitError> pr_merge_squash_auto(const std::string& dir);

// Whether a failed gh run is gh's own answer that there is no pull request
// (exit status 1, "no pull requests found ..." on standard error).
bool says_no_pull_request(const CommandError& failure);

// The first open pull request whose head is `branch` (state compared without
// case); none when gh lists none.
Result<std::optional<GhPr>, CommandError> open_pr_of_branch(const std::string& dir, const std::string& branch);
// Every pull request whose head is `branch`, in any state, newest first,
// with its head commit; an empty list when gh says it found none. Any other
// failure of gh is its CommandError.
Result<std::vector<GhPr>, CommandError> prs_of_branch(const std::string& dir, const std::string& branch);
// The pull request's diff; none when gh fails or it is blank.
Result<std::optional<std::string>, GitError> pr_diff(const std::string& dir);
// The state word, upper-cased, of the pull request of `branch`, or of the
// one `ref` names; none when there is none or gh prints nothing.
Result<std::optional<std::string>, CommandError> pr_state_of_branch(const std::string& dir,
                                                                    const std::string& branch);
Result<std::optional<std::string>, CommandError> pr_state(const std::string& dir, PrRef ref);
// Whether the pull request `ref` names is a draft; none when there is none.
Result<std::optional<bool>, CommandError> pr_is_draft(const std::string& dir, PrRef ref);
// The current branch's pull request number (none when there is none, or gh
// prints no number) and address (none on any failure).
Result<std::optional<uint64_t>, CommandError> current_pr_number(const std::string& dir);
Result<std::optional<std::string>, GitError> current_pr_url(const std::string& dir);

// The pull request gh shows for `branch` (an open one before others); none
// when there is none.
Result<std::optional<GhPrSummary>, CommandError> pr_summary_of_branch(const std::string& dir,
                                                                      const std::string& branch);

// Opens a pull request against `base`; its address.
Result<std::string, CommandError> pr_create(const std::string& dir, const std::string& title, const std::string& body,
                                            const std::string& base);
Status<CommandError> pr_edit(const std::string& dir, PrRef ref, const std::string& title, const std::string& body,
                             OutputUse output = OutputUse::Capture);
// Makes `base` the branch the pull request merges into.
Status<CommandError> pr_edit_base(const std::string& dir, PrRef ref, const std::string& base);
Status<CommandError> pr_ready(const std::string& dir, PrRef ref, OutputUse output = OutputUse::Capture);
// Queues the squash merge, with `subject` when given (else the service's
// own), and `body` when it is not blank.
Status<CommandError> pr_merge_squash(const std::string& dir, PrRef ref, const std::optional<std::string>& subject,
                                     const std::string& body = "", OutputUse output = OutputUse::Capture);
Status<CommandError> pr_close_of_branch(const std::string& dir, const std::string& branch,
                                        OutputUse output = OutputUse::Capture);

}  // namespace quarnet
