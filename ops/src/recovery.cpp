// Recording, listing and undoing recovery points.
#include "recovery.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "command_report.h"
#include "git/queries.h"
#include "git/runner.h"
#include "git/worktree_root.h"
#include "git/worktree_state.h"
#include "guards.h"
#include "snapshot.h"
#include "text.h"

namespace quarnet {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Every point's ref lives under this prefix, followed by the worktree's key and then its time
// stamp.
constexpr char kNamespace[] = "refs/qn/recovery/";
constexpr char kReflogMessage[] = "qn ops undo";

// The worktree's part of the namespace: a hash of its folder (names of
// refs cannot hold every character a path can).
std::string key_of(const std::string& worktree) {
  // A 64-bit hash over the path's bytes, each folded in by an xor and then a multiply, so equal
  // paths always give equal keys.
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : worktree) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char text[17];
  // Sixteen zero-padded hex digits, which fill the 17 bytes together with the terminating NUL.
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

std::string ref_of(const std::string& worktree, int64_t time_ms) {
  char stamp[24];
  // Padded to 15 digits so that refs sorted as text fall in time order: 999 becomes
  // 000000000000999, which sorts ahead of 000000000001000 for 1000.
  std::snprintf(stamp, sizeof stamp, "%015lld", static_cast<long long>(time_ms));
  return kNamespace + key_of(worktree) + "/" + stamp;
}

Status<OpsError> git_checked(const std::string& dir, const std::vector<std::string>& args,
                             std::vector<std::pair<std::string, std::string>> env = {}) {
  auto out = run_command(git_request(dir, args, {.env = std::move(env)}));
  if (!out.ok()) return err(OpsError(git_error(out.error())));
  return {};
}

bool folder_exists(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

Result<std::string, OpsError> top_of(const std::string& dir) {
  QN_TRY_ASSIGN(std::optional<std::string> top, worktree_top_level(dir));
  if (!top) return err(OpsError::other("not in a git worktree: " + dir));
  return *top;
}

// Every local branch and its tip.
Result<std::vector<std::pair<std::string, std::string>>, OpsError> local_branches(const std::string& dir) {
  QN_TRY_ASSIGN(CommandOutput out,
                started(run_git(dir, {"for-each-ref", "--format=%(refname:short)%00%(objectname)", "refs/heads/"})));
  std::vector<std::pair<std::string, std::string>> branches;
  for (const std::string& line : split_lines(out.stdout_text())) {
    std::vector<std::string> f = split_nul(line);
    if (f.size() == 2) branches.emplace_back(f[0], f[1]);
  }
  return branches;
}

// ---- the point's record, as one JSON line ----

json fact_json(const JournalFact& f) {
  // Empty strings, a zero number and false flags are left out; fact_of reads their absence back as
  // those same defaults.
  json j = {{"kind", f.kind_name()}};
  auto put = [&](const char* key, const std::string& value) {
    if (!value.empty()) j[key] = value;
  };
  put("commit", f.commit);
  put("subject", f.subject);
  put("branch", f.branch);
  put("remote", f.remote);
  put("previous", f.previous);
  put("url", f.url);
  put("path", f.path);
  put("reason", f.reason);
  if (f.number) j["number"] = f.number;
  if (f.forced) j["forced"] = true;
  if (f.by_agent) j["by_agent"] = true;
  return j;
}

std::optional<JournalFact> fact_of(const json& j) {
  if (!j.is_object() || !j.contains("kind") || !j["kind"].is_string()) return std::nullopt;
  JournalFact f;
  bool known = false;
  // The kind is found by name, trying each kind value from 0 through Left; a name that none of
  // them has drops the fact rather than guessing.
  for (int k = 0; k <= static_cast<int>(JournalFact::Kind::Left); ++k) {
    f.kind = static_cast<JournalFact::Kind>(k);
    if (j["kind"] == f.kind_name()) {
      known = true;
      break;
    }
  }
  if (!known) return std::nullopt;
  auto get = [&](const char* key) { return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : ""; };
  f.commit = get("commit");
  f.subject = get("subject");
  f.branch = get("branch");
  f.remote = get("remote");
  f.previous = get("previous");
  f.url = get("url");
  f.path = get("path");
  f.reason = get("reason");
  if (j.contains("number") && j["number"].is_number_unsigned()) f.number = j["number"].get<uint64_t>();
  f.forced = j.value("forced", false);
  f.by_agent = j.value("by_agent", false);
  return f;
}

std::string message_of(const RecoveryPoint& p) {
  json j = {{"workflow", p.workflow}, {"time_ms", p.time_ms},     {"worktree", p.worktree},
            {"head", p.head},         {"index", p.index_tree},     {"files", p.files_tree}};
  // A detached head is written as null, which point_of reads back as no branch.
  j["branch"] = p.branch ? json(*p.branch) : json(nullptr);
  j["branches"] = json::array();
  for (const auto& [name, tip] : p.branches) j["branches"].push_back({name, tip});
  j["done"] = json::array();
  for (const JournalFact& f : p.done) j["done"].push_back(fact_json(f));
  // The subject line names the workflow; after the blank line, the body is the JSON on one line,
  // which is what %(contents:body) hands back to point_of. Bytes that are not valid UTF-8 are
  // replaced rather than making dump throw.
  return "qn recovery point: " + p.workflow + "\n\n" + j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<RecoveryPoint> point_of(const std::string& ref, const std::string& commit,
                                      const std::string& parents, const std::string& body) {
  // Parsing runs without exceptions: bad JSON comes back as discarded, which is not an object.
  json j = json::parse(body, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  try {
    RecoveryPoint p;
    p.ref = ref;
    p.commit = commit;
    size_t start = 0;
    const std::string list = trim(parents);
    // Splits the parent list on spaces, and runs of spaces give no empty names: for "a b" the loop
    // yields a, then b.
    while (start < list.size()) {
      size_t space = list.find(' ', start);
      if (space == std::string::npos) space = list.size();
      if (space > start) p.parents.push_back(list.substr(start, space - start));
      start = space + 1;
    }
    // at() throws on a missing key and get() on a wrong type; either one drops the whole point in
    // the catch below.
    p.workflow = j.at("workflow").get<std::string>();
    p.time_ms = j.at("time_ms").get<int64_t>();
    p.worktree = j.at("worktree").get<std::string>();
    p.head = j.at("head").get<std::string>();
    if (j.at("branch").is_string()) p.branch = j["branch"].get<std::string>();
    p.index_tree = j.at("index").get<std::string>();
    p.files_tree = j.at("files").get<std::string>();
    for (const json& b : j.at("branches")) p.branches.emplace_back(b.at(0).get<std::string>(), b.at(1).get<std::string>());
    for (const json& f : j.at("done")) {
      // A fact of unknown kind is dropped on its own; the point keeps the rest.
      if (auto fact = fact_of(f)) p.done.push_back(std::move(*fact));
    }
    return p;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

// ---- what undo cannot take back ----

std::string pr_name(const JournalFact& f) {
  // Prefers the number, then the address, then the branch to name the pull request; pr_arg uses
  // the same order for gh's argument.
  if (f.number) return "pull request #" + std::to_string(f.number);
  if (!f.url.empty()) return "pull request " + f.url;
  return "the pull request of " + f.branch;
}

std::string pr_arg(const JournalFact& f) {
  if (f.number) return std::to_string(f.number);
  if (!f.url.empty()) return f.url;
  return f.branch;
}

// Pairs each remote or pull-request fact with a description and the command that would take it
// back; an empty command means none is offered. Kinds not listed add nothing.
std::vector<std::pair<std::string, std::string>> remote_effects(const std::vector<JournalFact>& done) {
  using Kind = JournalFact::Kind;
  std::vector<std::pair<std::string, std::string>> effects;
  for (const JournalFact& f : done) {
    const std::string ref = "refs/heads/" + f.branch;
    switch (f.kind) {
      case Kind::Push:
        // An empty previous means the push created the remote branch, so taking it back deletes
        // it.
        if (f.previous.empty()) {
          effects.emplace_back("the push of " + f.branch + " to " + f.remote,
                               "git push " + f.remote + " --delete " + f.branch);
        } else {
          // The lease holds the remote at the pushed commit, so a later push is not overwritten.
          // For feat pushed as c over p to origin: git push --force-with-lease=refs/heads/feat:c
          // origin p:refs/heads/feat.
          const std::string lease = f.commit.empty() ? ref : ref + ":" + f.commit;
          effects.emplace_back("the push of " + f.branch + " to " + f.remote,
                               "git push --force-with-lease=" + lease + " " + f.remote + " " + f.previous + ":" + ref);
        }
        break;
      case Kind::RemoteBranchDeleted:
        // Without the deleted tip there is nothing to push back, and no command is offered.
        effects.emplace_back("the deletion of " + f.branch + " on " + f.remote,
                             f.commit.empty() ? "" : "git push " + f.remote + " " + f.commit + ":" + ref);
        break;
      case Kind::PrCreated: effects.emplace_back("the opening of " + pr_name(f), "gh pr close " + pr_arg(f)); break;
      case Kind::PrReady:
        effects.emplace_back("the marking of " + pr_name(f) + " as ready", "gh pr ready " + pr_arg(f) + " --undo");
        break;
      case Kind::MergeQueued:
        effects.emplace_back("the queued merge of " + pr_name(f), "gh pr merge " + pr_arg(f) + " --disable-auto");
        break;
      // The old title and body are not recorded, so there is no command to put them back.
      case Kind::PrEdited: effects.emplace_back("the new title and body of " + pr_name(f), ""); break;
      case Kind::PrRetargeted:
        effects.emplace_back("the new base of " + pr_name(f), "gh pr edit " + pr_arg(f) + " --base " + f.previous);
        break;
      case Kind::PrClosed:
        effects.emplace_back("the closing of the pull request of " + f.branch, "gh pr reopen " + f.branch);
        break;
      default: break;
    }
  }
  return effects;
}

// Local branches other than the restored one that moved or went away since.
void branch_effects(const RecoveryPoint& point, const std::vector<std::pair<std::string, std::string>>& now,
                    std::vector<std::pair<std::string, std::string>>* effects) {
  for (const auto& branch : point.branches) {
    const std::string& name = branch.first;
    const std::string& then = branch.second;
    // Undo itself puts the restored branch back, so it is not an effect left behind.
    if (point.branch && name == *point.branch) continue;
    auto found = std::find_if(now.begin(), now.end(), [&](const auto& b) { return b.first == name; });
    if (found == now.end()) {
      effects->emplace_back("the deletion of branch " + name, "git branch " + name + " " + then);
    } else if (found->second != then) {
      // A branch moved since is shown by its first seven hex digits and forced back to its old
      // tip.
      effects->emplace_back("the move of branch " + name + " to " + found->second.substr(0, 7),
                            "git branch -f " + name + " " + then);
    }
  }
}

// Refuses when the point's branch is checked out in a worktree other than
// its own: git keeps a branch in one worktree at a time.
Status<OpsError> refuse_branch_elsewhere(const std::string& dir, const RecoveryPoint& point) {
  if (!point.branch) return {};
  // When the worktree list cannot be read, nothing is refused and the undo goes on.
  QN_TRY_ASSIGN(CommandOutput out, started(run_git(dir, {"worktree", "list", "--porcelain"})));
  if (!out.success()) return {};
  for (const WorktreeInfo& wt : parse_worktree_list(out.stdout_text())) {
    std::error_code ec;
    // A worktree at the point's own folder, compared as the same file rather than as the same
    // text, does not count.
    if (wt.branch == point.branch && !fs::equivalent(wt.path, point.worktree, ec)) {
      return err(OpsError::other("cannot undo: " + *point.branch + " is checked out in " + wt.path +
                                 "; switch that worktree to another branch, then run this again"));
    }
  }
  return {};
}

// Adds the removed worktree again, on its branch put back at its tip.
Status<OpsError> add_worktree_again(const std::string& dir, const RecoveryPoint& point) {
  (void)run_git(dir, {"worktree", "prune"});
  if (point.branch) {
    // The branch is moved to the point's head before the worktree is added, so the new worktree
    // checks out the point's commit.
    QN_TRY_STATUS(git_checked(dir, {"update-ref", "-m", kReflogMessage, "refs/heads/" + *point.branch, point.head}));
    return git_checked(dir, {"worktree", "add", "--", point.worktree, *point.branch});
  }
  return git_checked(dir, {"worktree", "add", "--detach", "--", point.worktree, point.head});
}

}  // namespace

Result<RecoveryPoint, OpsError> record_recovery_point(const std::string& dir, const std::string& workflow) {
  RecoveryPoint point;
  QN_TRY_ASSIGN(point.worktree, top_of(dir));
  // The ref is kept in the repository shared by all worktrees, and finish_recovery_point rewrites
  // it from this root.
  point.root = main_repo_root_or_dir(point.worktree);
  QN_TRY_ASSIGN(Snapshot snapshot, take_snapshot(point.worktree));
  point.workflow = workflow;
  point.head = snapshot.head;
  point.branch = snapshot.branch;
  point.index_tree = snapshot.index_tree;
  point.files_tree = snapshot.files_tree;
  QN_TRY_ASSIGN(point.branches, local_branches(point.worktree));
  // The head and a commit of the index tree become parents, so the ref keeps both reachable; the
  // point's own tree is the files tree.
  if (!point.head.empty()) point.parents.push_back(point.head);
  if (!point.index_tree.empty()) {
    // The index tree is wrapped in a parentless commit, because a parent must be a commit.
    QN_TRY_ASSIGN(std::string index_commit, commit_tree(point.worktree, point.index_tree, {}, "qn recovery: index"));
    point.parents.push_back(index_commit);
  }
  point.time_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  QN_TRY_ASSIGN(point.commit, commit_tree(point.worktree, point.files_tree, point.parents, message_of(point)));
  // A point recorded within the same millisecond takes the next one.
  for (int attempt = 0;; ++attempt) {
    point.ref = ref_of(point.worktree, point.time_ms);
    // With this empty old value, update-ref creates the ref only when it does not exist yet; a
    // clash moves the stamp on by one millisecond, and nine tries in all are made before failing.
    auto made = git_checked(point.worktree, {"update-ref", point.ref, point.commit, ""});
    if (made.ok()) break;
    if (attempt == 8) return err(std::move(made).error());
    ++point.time_ms;
  }

  // Older points of this worktree beyond the bound go.
  QN_TRY_ASSIGN(CommandOutput listed, started(run_git(point.worktree, {"for-each-ref", "--format=%(refname)",
                                                                       kNamespace + key_of(point.worktree) + "/"})));
  std::vector<std::string> refs = split_lines(listed.stdout_text());
  // Only this worktree's refs are listed, newest first by their padded stamps; every ref from
  // position kRecoveryPointsKept on is deleted, and a failed deletion is ignored.
  std::sort(refs.rbegin(), refs.rend());
  for (size_t i = kRecoveryPointsKept; i < refs.size(); ++i) {
    (void)run_git(point.worktree, {"update-ref", "-d", refs[i]});
  }
  return point;
}

Status<OpsError> finish_recovery_point(RecoveryPoint& point, const std::vector<JournalFact>& done) {
  point.done = done;
  // The point's commit is made again with its facts, on the same tree and parents; the ref moves
  // only if it still holds the commit recorded earlier.
  QN_TRY_ASSIGN(std::string commit, commit_tree(point.root, point.files_tree, point.parents, message_of(point)));
  QN_TRY_STATUS(git_checked(point.root, {"update-ref", point.ref, commit, point.commit}));
  point.commit = commit;
  return {};
}

Result<std::vector<RecoveryPoint>, OpsError> list_recovery_points(const std::string& dir) {
  QN_TRY_ASSIGN(CommandOutput out,
                started(run_git(dir, {"for-each-ref", "--format=%(refname)%00%(objectname)%00%(parent)%00%(contents:body)%00",
                                      kNamespace})));
  std::vector<RecoveryPoint> points;
  if (!out.success()) return points;
  // Each record ends in a NUL and the line feed for-each-ref adds.
  const std::string text = out.stdout_text();
  size_t start = 0;
  for (size_t end; (end = text.find(std::string("\0\n", 2), start)) != std::string::npos; start = end + 2) {
    std::vector<std::string> f = split_nul(text.substr(start, end - start));
    // Four fields are expected: ref, commit, parents and body; anything else is skipped, as is a
    // body that does not parse.
    if (f.size() != 4) continue;
    if (auto point = point_of(f[0], f[1], f[2], f[3])) points.push_back(std::move(*point));
  }
  // Newest first by the time in the message, so the first match in plan_undo is the latest point.
  std::sort(points.begin(), points.end(),
            [](const RecoveryPoint& a, const RecoveryPoint& b) { return a.time_ms > b.time_ms; });
  return points;
}

Result<std::optional<UndoPlan>, OpsError> plan_undo(const std::string& dir) {
  QN_TRY_ASSIGN(std::string top, top_of(dir));
  QN_TRY_ASSIGN(std::vector<RecoveryPoint> points, list_recovery_points(top));
  // Takes the latest point of this worktree, or of any worktree whose folder has gone, so that a
  // removed worktree can be restored from another one.
  auto found = std::find_if(points.begin(), points.end(), [&](const RecoveryPoint& p) {
    return p.worktree == top || !folder_exists(p.worktree);
  });
  if (found == points.end()) return std::optional<UndoPlan>();

  UndoPlan plan;
  plan.asked_in = top;
  plan.point = std::move(*found);
  plan.worktree_gone = !folder_exists(plan.point.worktree);
  if (!plan.worktree_gone) {
    QN_TRY_ASSIGN(Snapshot now, read_head(plan.point.worktree));
    plan.branch_now = now.branch;
    plan.head_now = now.head;
  }
  QN_TRY_ASSIGN(auto branches, local_branches(top));
  std::set<std::string> then;
  for (const auto& b : plan.point.branches) then.insert(b.first);
  for (const auto& [name, tip] : branches) {
    // Branches made since the point are listed as kept, because undo leaves them.
    if (!then.count(name)) plan.kept_branches.push_back(name);
  }
  plan.not_undone = remote_effects(plan.point.done);
  branch_effects(plan.point, branches, &plan.not_undone);
  return std::optional<UndoPlan>(std::move(plan));
}

Result<std::string, OpsError> undo(const UndoPlan& plan) {
  const RecoveryPoint& point = plan.point;
  const std::string& wt = point.worktree;
  // Checked before any change, so a refusal leaves everything as it was.
  QN_TRY_STATUS(refuse_branch_elsewhere(plan.asked_in, point));
  if (plan.worktree_gone) {
    QN_TRY_STATUS(add_worktree_again(plan.asked_in, point));
  } else {
    QN_TRY_STATUS(refuse_unfinished(wt));
  }

  // The files as they are now are kept first: the undo loses nothing.
  QN_TRY_ASSIGN(std::string git_dir, git_dir_of(wt));
  PrivateIndex files;
  QN_TRY_STATUS(files.copy_from(git_dir));
  QN_TRY_ASSIGN(std::string now_tree, files_tree(wt, files));
  QN_TRY_ASSIGN(Snapshot now, read_head(wt));
  std::vector<std::string> now_parents;
  if (!now.head.empty()) now_parents.push_back(now.head);
  // The commit of the current files, on the current head when there is one, is returned so that
  // the caller can point to it.
  QN_TRY_ASSIGN(std::string saved, commit_tree(wt, now_tree, now_parents, "qn ops undo: the files before the undo"));

  if (!point.head.empty()) {
    if (point.branch) {
      QN_TRY_STATUS(git_checked(wt, {"update-ref", "-m", kReflogMessage, "refs/heads/" + *point.branch, point.head}));
      // Setting the branch first and then pointing HEAD at it attaches HEAD without any checkout;
      // the files follow from the read-tree below.
      QN_TRY_STATUS(git_checked(wt, {"symbolic-ref", "-m", kReflogMessage, "HEAD", "refs/heads/" + *point.branch}));
    } else {
      // --no-deref moves HEAD itself, detached, instead of the branch it may name.
      QN_TRY_STATUS(git_checked(wt, {"update-ref", "--no-deref", "-m", kReflogMessage, "HEAD", point.head}));
    }
  }
  // The private index holds the files as they are now, so a reset of it to
  // the point's tree writes the point's files and removes the ones made
  // since (all kept in `saved`).
  QN_TRY_STATUS(git_checked(wt, {"read-tree", "--reset", "-u", point.files_tree}, files.env()));
  // The real index becomes the recorded index, or the head's tree when none was recorded; with
  // neither, it is left as it is.
  const std::string index = !point.index_tree.empty() ? point.index_tree : point.head;
  if (!index.empty()) QN_TRY_STATUS(git_checked(wt, {"read-tree", index}));
  (void)run_git(wt, {"update-index", "-q", "--refresh"});
  (void)run_git(wt, {"update-ref", "-d", point.ref, point.commit});
  // The point's ref has just been deleted if it still held this commit, so the next undo finds the
  // point before it; saved is the only record of the files this undo replaced.
  return saved;
}

}  // namespace quarnet
