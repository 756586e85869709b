// Reading, growing and syncing a stack of branches.
#include "stack.h"

#include <charconv>
#include <map>
#include <set>
#include <tuple>

#include "command_report.h"
#include "git/arguments.h"
#include "git/operations.h"
#include "git/queries.h"
#include "git/runner.h"
#include "git/sync.h"
#include "guards.h"
#include "pull_requests.h"
#include "push.h"
#include "rebase_recovery.h"
#include "stack_parent.h"
#include "text.h"
#include "worktree_naming.h"

namespace quarnet {

namespace {

using Kind = JournalFact::Kind;

template <class T>
Result<T, OpsError> git_answer(Result<T, GitError> r) {
  if (r.ok()) return std::move(r).value();
  return err(OpsError(std::move(r).error()));
}

Status<OpsError> git_answer(Status<GitError> r) {
  if (r.ok()) return {};
  return err(OpsError(std::move(r).error()));
}

// The trimmed output of a git run that must succeed.
Result<std::string, OpsError> git_text(const std::string& dir, const std::vector<std::string>& args) {
  QN_TRY_ASSIGN(std::string out, git_answer(run_git_checked(dir, args)));
  return trim(out);
}

// Every local branch.
Result<std::set<std::string>, OpsError> local_branches(const std::string& dir) {
  QN_TRY_ASSIGN(std::string out, git_text(dir, {"for-each-ref", "--format=%(refname:short)", "refs/heads/"}));
  std::set<std::string> names;
  for (const std::string& line : split_lines(out)) {
    if (!line.empty()) names.insert(line);
  }
  return names;
}

// The recorded parent of every branch that has one, in one git run.
Result<std::map<std::string, std::string>, OpsError> recorded_parents(const std::string& dir) {
  QN_TRY_ASSIGN(CommandOutput out,
                git_answer(run_git(dir, {"config", "--get-regexp", "^branch\\..*\\.qnparent$"})));
  std::map<std::string, std::string> parents;
  if (!out.success()) return parents;  // none recorded
  static constexpr std::string_view kPrefix = "branch.";
  static constexpr std::string_view kSuffix = ".qnparent";
  for (const std::string& line : split_lines(out.stdout_text())) {
    // "branch.NAME.qnparent PARENT"; a branch name holds no space.
    size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    std::string_view key(line.data(), space);
    if (!starts_with(key, kPrefix) || key.size() <= kPrefix.size() + kSuffix.size()) continue;
    std::string name(key.substr(kPrefix.size(), key.size() - kPrefix.size() - kSuffix.size()));
    std::string parent = trim(std::string_view(line).substr(space + 1));
    if (!parent.empty() && parent != name) parents[name] = parent;
  }
  return parents;
}

// The commits each side of `left...right` has that the other lacks.
std::pair<int32_t, int32_t> left_right(const std::string& dir, const std::string& left, const std::string& right) {
  auto out = run_git(dir, {"rev-list", "--left-right", "--count", left + "..." + right});
  if (!out.ok() || !out->success()) return {0, 0};
  std::string text = trim(out->stdout_text());
  size_t tab = text.find('\t');
  if (tab == std::string::npos) return {0, 0};
  int32_t l = 0;
  int32_t r = 0;
  std::from_chars(text.data(), text.data() + tab, l);
  std::from_chars(text.data() + tab + 1, text.data() + text.size(), r);
  return {l, r};
}

bool ref_exists(const std::string& dir, const std::string& ref) {
  auto out = run_git(dir, {"rev-parse", "-q", "--verify", ref + "^{commit}"});
  return out.ok() && out->success();
}

bool is_ancestor(const std::string& dir, const std::string& ancestor, const std::string& of) {
  auto out = run_git(dir, {"merge-base", "--is-ancestor", ancestor, of});
  return out.ok() && out->success();
}

}  // namespace

Result<Stack, OpsError> read_stack(const std::string& dir, bool pull_requests) {
  const std::string root = main_repo_root_or_dir(dir);
  Stack stack;
  QN_TRY_ASSIGN(stack.default_branch, default_branch(root));
  QN_TRY_ASSIGN(std::optional<std::string> current, current_branch(dir));
  if (!current) return err(OpsError::other("not on a branch"));
  stack.current = *current;
  QN_TRY_ASSIGN(std::set<std::string> existing, local_branches(root));
  QN_TRY_ASSIGN(auto parents, recorded_parents(root));
  std::multimap<std::string, std::string> children;
  for (const auto& [child, parent] : parents) {
    if (existing.count(child)) children.emplace(parent, child);
  }

  // Down from the current branch to the default branch (a record that goes
  // round in a circle ends the walk), then every descendant of the current
  // branch, each after its parent.
  std::vector<std::string> order;
  std::set<std::string> seen;
  for (std::string at = *current; at != stack.default_branch && !seen.count(at);) {
    seen.insert(at);
    order.insert(order.begin(), at);
    auto up = parents.find(at);
    if (up == parents.end() || !existing.count(up->second)) break;
    at = up->second;
  }
  for (size_t i = order.size() - 1; i < order.size(); ++i) {
    auto [first, last] = children.equal_range(order[i]);
    for (auto it = first; it != last; ++it) {
      if (seen.insert(it->second).second) order.push_back(it->second);
    }
  }

  std::map<std::string, std::string> worktrees;
  auto listed = list_worktrees(root);
  if (listed.ok()) {
    for (const WorktreeInfo& wt : *listed) {
      if (wt.branch) worktrees.emplace(*wt.branch, wt.path);
    }
  }
  const bool ask_gh = pull_requests && gh_available();
  const std::string origin_default = "origin/" + stack.default_branch;
  for (const std::string& name : order) {
    StackBranch entry;
    entry.branch = name;
    auto parent = parents.find(name);
    entry.stacked = parent != parents.end() && parent->second != stack.default_branch;
    entry.parent = entry.stacked ? parent->second : stack.default_branch;
    if (entry.stacked) {
      QN_TRY_ASSIGN(std::optional<StackParent> record, read_parent(root, name));
      if (record) entry.fork_point = record->fork_point;
    }
    const std::string base = entry.stacked || !ref_exists(root, origin_default) ? entry.parent : origin_default;
    std::tie(entry.behind, entry.ahead) = left_right(root, base, name);
    auto wt = worktrees.find(name);
    if (wt != worktrees.end()) entry.worktree = wt->second;
    if (ask_gh) {
      QN_TRY_ASSIGN(entry.pr, answered(pr_summary_of_branch(root, name)));
    }
    stack.branches.push_back(std::move(entry));
  }
  return stack;
}

Result<StackNewResult, OpsError> stack_new(const std::string& dir, const std::string& name, bool new_worktree,
                                           Journal& journal) {
  const std::string root = main_repo_root_or_dir(dir);
  QN_TRY_STATUS(git_answer(refuse_option_like({{"branch", name}})));
  QN_TRY_ASSIGN(std::optional<std::string> current, current_branch(dir));
  if (!current) return err(OpsError::other("not on a branch"));
  QN_TRY_STATUS(refuse_unfinished(dir));
  if (branch_exists(root, name)) return err(OpsError::other("a branch named " + name + " exists already"));
  QN_TRY_ASSIGN(std::string default_name, default_branch(root));
  QN_TRY_ASSIGN(std::string head, git_text(dir, {"rev-parse", "HEAD"}));

  StackNewResult made{name, dir};
  if (new_worktree) {
    made.worktree = sibling_worktree_path(root, name);
    QN_TRY_STATUS(journal.before_change(dir));
    journal.step("worktree", made.worktree);
    QN_TRY_STATUS(git_answer(worktree_add(root, made.worktree, name, head)));
  } else {
    QN_TRY_STATUS(journal.before_change(dir));
    journal.step("branch", name);
    QN_TRY_STATUS(git_answer(create_branch(dir, name)));
  }
  journal.fact({.kind = Kind::BranchCreated, .commit = head, .branch = name});
  // On the default branch the new branch is no child of anything.
  if (*current != default_name) QN_TRY_STATUS(record_parent(root, name, StackParent{*current, head}));
  return made;
}

namespace {

// What the sync knows of the stack's pull requests: each branch's state,
// asked once.
class MergedCache {
 public:
  explicit MergedCache(std::string dir) : dir_(std::move(dir)) {}
  Result<bool, OpsError> merged(const std::string& branch) {
    auto found = merged_.find(branch);
    if (found != merged_.end()) return found->second;
    QN_TRY_ASSIGN(std::optional<std::string> state, answered(pr_state_of_branch(dir_, branch)));
    return merged_[branch] = state == "MERGED";
  }

 private:
  std::string dir_;
  std::map<std::string, bool> merged_;
};

struct SyncState {
  std::string root;
  std::string dir;             // where the sync was started
  std::string start;           // the branch checked out there
  std::string default_branch;
  std::map<std::string, std::string> parents;   // as recorded, updated as branches move
  std::map<std::string, std::string> worktrees;  // branch -> where it is checked out
  bool switched = false;       // dir has another branch checked out than start
  std::vector<std::string> done;
};

// The worktree in which `branch` can be rebased: its own, or `dir` with the
// branch checked out there. Either must be clean.
Result<std::string, OpsError> worktree_for(SyncState& s, const std::string& branch, Journal& journal) {
  auto found = s.worktrees.find(branch);
  const std::string where = found != s.worktrees.end() ? found->second : s.dir;
  QN_TRY_ASSIGN(std::string status, status_porcelain(where));
  if (!is_blank(status)) {
    return err(OpsError::other("uncommitted changes in " + where + ": commit or stash them, then sync again"));
  }
  QN_TRY_STATUS(refuse_unfinished(where, status));
  if (found == s.worktrees.end()) {
    QN_TRY_STATUS(journal.before_change(s.dir));
    journal.step("checkout", branch);
    QN_TRY_STATUS(git_answer(run_git_checked(s.dir, {"checkout", "-q", branch})));
    s.switched = true;
    // What was checked out here is not any more.
    for (auto it = s.worktrees.begin(); it != s.worktrees.end();) {
      it = it->second == s.dir ? s.worktrees.erase(it) : std::next(it);
    }
    s.worktrees[branch] = s.dir;
  } else {
    QN_TRY_STATUS(journal.before_change(where));
  }
  return where;
}

// The parent `branch` should stand on now: its recorded parent, or, when
// that has merged, the parent's own (down to the default branch).
Result<std::string, OpsError> live_parent(SyncState& s, MergedCache& prs, const std::string& branch) {
  std::set<std::string> seen;
  std::string parent = s.parents.count(branch) ? s.parents[branch] : s.default_branch;
  while (parent != s.default_branch && seen.insert(parent).second) {
    QN_TRY_ASSIGN(bool merged, prs.merged(parent));
    if (!merged) return parent;
    parent = s.parents.count(parent) ? s.parents[parent] : s.default_branch;
  }
  return s.default_branch;
}

// Sets the base of the open pull request of `branch` to `base`.
Status<OpsError> retarget(const std::string& root, const std::string& branch, const std::string& base,
                          Journal& journal) {
  QN_TRY_ASSIGN(std::optional<GhPrSummary> pr, answered(pr_summary_of_branch(root, branch)));
  if (!pr || pr->state != "OPEN" || pr->base == base) return {};
  journal.step("pr edit", "#" + std::to_string(pr->number) + " --base " + base);
  QN_TRY_STATUS(report(pr_edit_base(root, {pr->number}, base), FailureRule::subcommand()));
  journal.fact({.kind = Kind::PrRetargeted, .branch = base, .previous = pr->base, .number = pr->number});
  return {};
}

// Moves `branch` onto the parent it should stand on, when it does not
// already, pushes it when it is on origin, and sets its pull request's base.
Status<OpsError> restack(SyncState& s, MergedCache& prs, const std::string& branch, Journal& journal) {
  // A branch on the default branch is the bottom of the stack: it is not
  // moved (the pull-request workflow rebases it when it publishes).
  if (!s.parents.count(branch)) return {};
  const std::string recorded = s.parents[branch];
  QN_TRY_ASSIGN(std::string parent, live_parent(s, prs, branch));
  const bool on_default = parent == s.default_branch;
  const std::string onto = on_default ? "origin/" + s.default_branch : parent;
  QN_TRY_ASSIGN(std::optional<StackParent> record, read_parent(s.root, branch));
  // The commits of the branch are those after the parent's tip it was last
  // based on; after a squash merge nothing else tells them from the parent's.
  std::string base = record ? record->fork_point : "";
  if (base.empty() || !ref_exists(s.root, base) || !is_ancestor(s.root, base, branch)) {
    QN_TRY_ASSIGN(base, git_text(s.root, {"merge-base", recorded, branch}));
  }
  QN_TRY_ASSIGN(std::string onto_commit, git_text(s.root, {"rev-parse", onto + "^{commit}"}));

  if (!(parent == recorded && is_ancestor(s.root, onto_commit, branch))) {
    QN_TRY_ASSIGN(std::string where, worktree_for(s, branch, journal));
    QN_TRY_STATUS(rebase_onto_with_recovery(where, onto, base, false, journal));
    QN_TRY_ASSIGN(std::string tip, git_text(where, {"rev-parse", "HEAD"}));
    journal.fact({.kind = Kind::Restacked, .commit = tip, .branch = branch, .previous = onto});
    if (ref_exists(s.root, "refs/remotes/origin/" + branch)) QN_TRY_STATUS(push_branch(where, journal));
  }
  if (on_default) {
    QN_TRY_STATUS(forget_parent(s.root, branch));
    s.parents.erase(branch);
  } else {
    QN_TRY_STATUS(record_parent(s.root, branch, StackParent{parent, onto_commit}));
    s.parents[branch] = parent;
  }

  return retarget(s.root, branch, parent, journal);
}

}  // namespace

Status<OpsError> settle_merged_parent(const std::string& dir, const std::string& branch,
                                      const std::string& default_name, Journal& journal) {
  const std::string root = main_repo_root_or_dir(dir);
  QN_TRY_ASSIGN(std::optional<StackParent> parent, read_parent(root, branch));
  if (!parent) return {};
  if (parent->branch != default_name) {
    QN_TRY_ASSIGN(std::optional<std::string> state, answered(pr_state_of_branch(root, parent->branch)));
    if (state != "MERGED") return {};
  }
  QN_TRY_STATUS(forget_parent(root, branch));
  return retarget(root, branch, default_name, journal);
}

Status<OpsError> sync_stack(const std::string& dir, Journal& journal) {
  if (!gh_available()) return err(OpsError::other("gh CLI not found"));
  QN_TRY_STATUS(refuse_unfinished(dir));
  QN_TRY_ASSIGN(Stack stack, read_stack(dir, false));
  SyncState s;
  s.root = main_repo_root_or_dir(dir);
  s.dir = dir;
  s.start = stack.current;
  s.default_branch = stack.default_branch;
  for (const StackBranch& b : stack.branches) {
    if (b.stacked) s.parents[b.branch] = b.parent;
    if (b.worktree) s.worktrees[b.branch] = *b.worktree;
  }
  // The worktree of the start branch as git lists it, so that it is known
  // for the same place below.
  if (s.worktrees.count(s.start)) s.dir = s.worktrees[s.start];
  journal.step("fetch", "origin");
  QN_TRY_STATUS(git_answer(run_git_checked(s.root, {"fetch", "-q", "origin"})));
  (void)sync_main(s.root, s.default_branch);

  MergedCache prs(s.root);
  Status<OpsError> outcome;
  std::string stopped_at;
  for (const StackBranch& b : stack.branches) {
    auto one = [&]() -> Status<OpsError> {
      QN_TRY_ASSIGN(bool merged, prs.merged(b.branch));
      if (merged) return {};  // its work is on its base already
      QN_TRY_STATUS(restack(s, prs, b.branch, journal));
      s.done.push_back(b.branch);
      return {};
    };
    outcome = one();
    if (!outcome.ok()) {
      stopped_at = b.branch;
      break;
    }
  }
  if (s.switched) {
    journal.step("checkout", s.start);
    auto back = run_git_checked(s.dir, {"checkout", "-q", s.start});
    if (!back.ok() && outcome.ok()) outcome = err(OpsError(back.error()));
  }
  if (outcome.ok()) return {};
  std::string text = "sync stopped at " + stopped_at + ": " + outcome.error().display();
  text += "\nup to date:";
  for (const std::string& name : s.done) text += " " + name;
  if (s.done.empty()) text += " none";
  return err(OpsError::other(text));
}

}  // namespace quarnet
