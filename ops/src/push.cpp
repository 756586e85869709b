// The push of the current branch.
#include "push.h"

#include <optional>
#include <vector>

#include "command_report.h"
#include "git/arguments.h"
#include "git/operations.h"
#include "git/queries.h"
#include "git/runner.h"
#include "text.h"

namespace quarnet {

namespace {

// A plain push publishes the current branch under its own name on its push
// remote, whatever the user's push.default: never onto the differently
// named branch it tracks (a branch made from origin/main, a stacked branch).
const std::vector<std::pair<std::string, std::string>> kPublishUnderOwnName = {{"push.default", "current"}};

// Where a plain push of the current branch goes.
struct PushTarget {
  std::string branch;    // its short name
  std::string remote;    // its push remote
  std::string tracking;  // this clone's copy of the remote branch (refs/remotes/...); may not exist
  std::string tip;       // the commit pushed
};

// The current branch and where a plain push sends it with push.default
// "current": to its push remote, under the branch's own name.
Result<std::optional<PushTarget>, OpsError> push_target(const std::string& repo) {
  QN_TRY_ASSIGN(CommandOutput out,
                started(run_git(repo, {"for-each-ref",
                                       "--format=%(HEAD)%00%(refname:short)%00%(push:remotename)%00%(push)%00"
                                       "%(objectname)",
                                       "refs/heads/"},
                                      {.settings = kPublishUnderOwnName})));
  if (!out.success()) return std::optional<PushTarget>();
  for (const std::string& line : split_lines(out.stdout_text())) {
    const std::vector<std::string> f = split_nul(line);
    if (f.size() == 5 && f[0] == "*") {
      return std::optional<PushTarget>(PushTarget{f[1], f[2].empty() ? "origin" : f[2], f[3], f[4]});
    }
  }
  return std::optional<PushTarget>();
}

// Whether the remote's branch holds commits that the branch here lacks: the
// one refusal that a push with lease may answer. A remote that cannot be
// asked, or has no such branch, or one the branch here already contains,
// means the refusal had another cause.
Result<bool, OpsError> remote_moved_on(const std::string& repo, const PushTarget& target) {
  QN_TRY_STATUS(refuse_option_like({{"remote", target.remote}, {"branch", target.branch}}));
  QN_TRY_ASSIGN(CommandOutput listed,
                started(run_git(repo, {"ls-remote", target.remote, "refs/heads/" + target.branch})));
  if (!listed.success()) return false;
  const std::vector<std::string> lines = split_lines(listed.stdout_text());
  const std::string remote_tip = lines.empty() ? "" : lines[0].substr(0, lines[0].find('\t'));
  if (remote_tip.empty()) return false;
  QN_TRY_ASSIGN(CommandOutput contained,
                started(run_git(repo, {"merge-base", "--is-ancestor", remote_tip, target.tip})));
  return !contained.success();
}

void record_push(Journal& journal, const PushTarget& target, const std::string& previous, bool forced) {
  journal.fact({.kind = JournalFact::Kind::Push, .commit = target.tip, .branch = target.branch,
                .remote = target.remote, .previous = previous, .forced = forced});
}

Status<OpsError> first_push(const std::string& repo, Journal& journal) {
  QN_TRY_ASSIGN(std::optional<std::string> branch, current_branch(repo));
  if (!branch) return err(OpsError::other("not on a branch"));
  journal.step("push", "origin " + *branch);
  const std::string previous = commit_for_journal(repo, "refs/remotes/origin/" + *branch, journal);
  const std::string tip = commit_for_journal(repo, "HEAD", journal);
  QN_TRY_STATUS(push_with_upstream(repo, "origin", *branch));
  record_push(journal, PushTarget{*branch, "origin", "", tip}, previous, false);
  return {};
}

}  // namespace

Status<OpsError> push_branch(const std::string& repo, Journal& journal) {
  QN_TRY_ASSIGN(CommandOutput upstream,
                started(run_git(repo, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{upstream}"})));
  if (!upstream.success()) return first_push(repo, journal);

  std::optional<PushTarget> target;
  std::string previous;
  if (journal.recording()) {
    QN_TRY_ASSIGN(target, push_target(repo));
    if (target && !target->tracking.empty()) previous = commit_for_journal(repo, target->tracking, journal);
    journal.step("push", target ? target->remote + " " + target->branch : "");
  }
  auto plain = run_git_checked(repo, {"push"}, {.settings = kPublishUnderOwnName});
  if (plain.ok()) {
    if (target) record_push(journal, *target, previous, false);
    return {};
  }

  if (!target) {
    QN_TRY_ASSIGN(target, push_target(repo));
  }
  if (!target) return err(OpsError(plain.error()));
  QN_TRY_ASSIGN(bool moved_on, remote_moved_on(repo, *target));
  QN_TRY_ASSIGN(std::string default_name, default_branch(main_repo_root_or_dir(repo)));
  if (!moved_on || target->branch == default_name) return err(OpsError(plain.error()));

  journal.step("push", target->remote + " " + target->branch + " with lease");
  const std::string ref = "refs/heads/" + target->branch;
  QN_TRY_STATUS(run_git_checked(repo, {"push", "--force-with-lease=" + ref, "--force-if-includes", target->remote,
                                       ref + ":" + ref}));
  record_push(journal, *target, previous, true);
  return {};
}

}  // namespace quarnet
