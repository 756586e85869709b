// Pruning merged branches. Every question is asked first (gh about each
// local branch, git about each worktree); then, unless it is a dry run, each
// branch to prune loses its worktree and then the branch itself, each
// through git's own safe form: a worktree is removed without force (git
// refuses one that changed meanwhile) and a branch is deleted only while it
// still points where it pointed when it was checked.
#include "prune.h"

#include <chrono>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>

#include "command_report.h"
#include "git/pull_requests.h"
#include "git/queries.h"
#include "guards.h"
#include "pull_requests.h"
#include "text.h"
#include "text_file.h"

namespace quarnet {

namespace {

namespace fs = std::filesystem;

struct LocalBranch {
  std::string name;
  std::string commit;
};

// The local branches in git's order, each with its tip. A ref name holds no
// space, so each line is the commit, a space and the name.
Result<std::vector<LocalBranch>, OpsError> local_branches(const std::string& root) {
  QN_TRY_ASSIGN(std::string out,
                run_git_checked(root, {"for-each-ref", "--format=%(objectname) %(refname)", "refs/heads/"}));
  std::vector<LocalBranch> branches;
  for (const std::string& line : split_lines(out)) {
    const size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    std::string ref = line.substr(space + 1);
    if (!starts_with(ref, "refs/heads/")) continue;
    branches.push_back({ref.substr(11), line.substr(0, space)});
  }
  return branches;
}

// The newest merged pull request of `branch`, unless one is still open
// (the branch then lives on, whatever was merged from it before).
Result<std::optional<GhPr>, OpsError> merged_pr(const std::string& root, const std::string& branch) {
  auto listed = prs_of_branch(root, branch);
  if (!listed.ok()) {
    QN_TRY_STATUS(report_failure(listed.error(), FailureRule::command_line()));
    return std::optional<GhPr>();
  }
  std::optional<GhPr> merged;
  for (GhPr& pr : *listed) {
    const std::string state = upper_case(pr.state);
    if (state == "OPEN") return std::optional<GhPr>();
    if (state == "MERGED" && !merged) merged = std::move(pr);
  }
  return merged;
}

bool commit_exists(const std::string& root, const std::string& id) {
  if (id.empty() || starts_with(id, "-")) return false;
  auto out = run_git(root, {"cat-file", "-e", id + "^{commit}"});
  return out.ok() && out->success();
}

// How many commits of `tip` neither a remote branch nor the merged pull
// request's head holds: work that would be lost with the branch.
Result<uint64_t, OpsError> unpublished_commits(const std::string& root, const std::string& tip,
                                               const std::string& pr_head) {
  std::vector<std::string> args = {"rev-list", "--count", tip, "--not", "--remotes"};
  if (commit_exists(root, pr_head)) args.push_back(pr_head);
  QN_TRY_ASSIGN(std::string out, run_git_checked(root, args));
  uint64_t count = 0;
  const std::string text = trim(out);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return err(OpsError::other("git rev-list --count gave '" + text + "'"));
  }
  return count;
}

std::string commits(uint64_t n) { return std::to_string(n) + (n == 1 ? " commit" : " commits"); }

// Why the merged branch `entry` must stay, or empty when it may go.
Result<std::string, OpsError> reason_to_keep(const std::string& root, const PruneEntry& entry, bool main_worktree,
                                             const std::string& pr_head) {
  if (main_worktree) return "checked out in the main worktree " + entry.worktree;
  if (!entry.worktree.empty()) {
    std::error_code ec;
    if (!fs::is_directory(entry.worktree, ec)) {
      return "its worktree " + entry.worktree + " is missing (git worktree prune forgets it)";
    }
    QN_TRY_ASSIGN(std::string status, status_porcelain(entry.worktree));
    if (!is_blank(status)) return "uncommitted changes in " + entry.worktree;
    // Notes under scratch/ that git ignores are work too, and nothing else
    // keeps them.
    QN_TRY_ASSIGN(std::string ignored, run_git_checked(entry.worktree, {"status", "--porcelain", "--ignored", "--",
                                                                       "scratch"}));
    if (!is_blank(ignored)) return "ignored files under scratch/ in " + entry.worktree;
    auto unfinished = refuse_unfinished(entry.worktree, status);
    if (!unfinished.ok()) return unfinished.error().display();
  }
  QN_TRY_ASSIGN(uint64_t unpublished, unpublished_commits(root, entry.commit, pr_head));
  if (unpublished) return commits(unpublished) + " on no remote branch and not in its merged pull request";
  return std::string();
}

// Takes the branch (and its worktree) away; the reason it stays when git
// refuses.
std::string take_away(const std::string& root, const PruneEntry& entry, Journal& journal) {
  using Kind = JournalFact::Kind;
  if (!entry.worktree.empty()) {
    journal.step("remove", entry.worktree);
    auto removed = run_git(root, {"worktree", "remove", "--", entry.worktree});
    if (!removed.ok()) return removed.error().display();
    if (!removed->success()) return "git worktree remove: " + trim(removed->stderr_text());
    journal.fact({.kind = Kind::WorktreeRemoved, .branch = entry.branch, .path = entry.worktree});
  }
  journal.step("delete", entry.branch);
  // Only while the branch is where it was checked.
  auto deleted = run_git(root, {"update-ref", "-d", "refs/heads/" + entry.branch, entry.commit});
  if (!deleted.ok()) return deleted.error().display();
  if (!deleted->success()) return "git update-ref -d: " + trim(deleted->stderr_text());
  journal.fact({.kind = Kind::BranchDeleted, .commit = entry.commit, .branch = entry.branch});
  return std::string();
}

}  // namespace

Result<PruneReport, OpsError> prune_merged(const std::string& repo, const PruneOptions& options, Journal& journal) {
  if (!gh_available()) return err(OpsError::other("gh CLI not found"));
  const std::string root = main_repo_root_or_dir(repo);
  QN_TRY_ASSIGN(std::string default_name, default_branch(root));
  QN_TRY_ASSIGN(std::optional<std::string> current, current_branch(repo));
  QN_TRY_ASSIGN(std::vector<WorktreeInfo> worktrees, list_worktrees(root));
  QN_TRY_ASSIGN(std::vector<LocalBranch> branches, local_branches(root));

  PruneReport report;
  for (const LocalBranch& branch : branches) {
    // The main line and the branch qn runs on are never candidates; a name
    // that reads as an option never reaches a command line.
    if (branch.name == default_name || (current && branch.name == *current) || starts_with(branch.name, "-")) {
      continue;
    }
    journal.step("pr list", branch.name);
    QN_TRY_ASSIGN(std::optional<GhPr> pr, merged_pr(root, branch.name));
    if (!pr) continue;
    PruneEntry entry{branch.name, "", branch.commit, pr->number, pr->url, ""};
    bool main_worktree = false;
    for (size_t i = 0; i < worktrees.size(); ++i) {
      if (worktrees[i].branch && *worktrees[i].branch == branch.name) {
        entry.worktree = worktrees[i].path;
        main_worktree = i == 0;
        break;
      }
    }
    QN_TRY_ASSIGN(entry.reason, reason_to_keep(root, entry, main_worktree, pr->head_oid));
    (entry.reason.empty() ? report.pruned : report.kept).push_back(std::move(entry));
  }
  if (options.dry_run || report.pruned.empty()) return report;

  std::vector<PruneEntry> planned = std::move(report.pruned);
  report.pruned.clear();
  QN_TRY_STATUS(journal.before_change(planned.front().worktree.empty() ? root : planned.front().worktree));
  for (PruneEntry& entry : planned) {
    entry.reason = take_away(root, entry, journal);
    (entry.reason.empty() ? report.pruned : report.kept).push_back(std::move(entry));
  }
  return report;
}

bool claim_autoprune(const std::string& repo, const AutopruneConfig& autoprune) {
  if (!autoprune.enabled) return false;
  auto common = git_common_dir(repo);
  if (!common.ok()) return false;
  const fs::path dir = fs::path(*common) / "quarnet";
  const std::string file = (dir / "autoprune-last").string();
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  if (auto text = read_regular_file(file, 64); text.ok()) {
    const std::string last_text = trim(*text);
    int64_t last = 0;
    auto [end, ec] = std::from_chars(last_text.data(), last_text.data() + last_text.size(), last);
    // A time in the future (a clock set back) does not hold the prune off.
    if (ec == std::errc() && end == last_text.data() + last_text.size() && last <= now &&
        static_cast<uint64_t>(now - last) < autoprune.poll_interval_seconds) {
      return false;
    }
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  std::ofstream out(file, std::ios::trunc);
  out << now << "\n";
  return true;
}

}  // namespace quarnet
