// The workflow journal.
#include "journal.h"

#include "browser.h"

namespace quarnet {

namespace {

// Keeps the first seven characters, or the whole id when it is shorter; an empty commit gives an
// empty string.
std::string short_id(const std::string& id) { return id.substr(0, 7); }

// A number of 0 stands for unknown, so the text falls back to the branch's pull request; 12 gives
// "pull request #12".
std::string pull_request(uint64_t number) {
  return number ? "pull request #" + std::to_string(number) : std::string("the branch's pull request");
}

}  // namespace

// Each case returns a string literal, so the pointer stays valid. The empty string at the end is
// reached only for a value outside the listed kinds.
const char* JournalFact::kind_name() const {
  switch (kind) {
    case Kind::Commit: return "commit";
    case Kind::Push: return "push";
    case Kind::BranchCreated: return "branch-created";
    case Kind::BranchDeleted: return "branch-deleted";
    case Kind::WorktreeRemoved: return "worktree-removed";
    case Kind::RemoteBranchDeleted: return "remote-branch-deleted";
    case Kind::CheckedOut: return "checked-out";
    case Kind::Merged: return "merged";
    case Kind::PrCreated: return "pr-created";
    case Kind::PrEdited: return "pr-edited";
    case Kind::PrReady: return "pr-ready";
    case Kind::PrClosed: return "pr-closed";
    case Kind::MergeQueued: return "merge-queued";
    case Kind::Restacked: return "restacked";
    case Kind::PrRetargeted: return "pr-retargeted";
    case Kind::Left: return "left";
  }
  return "";
}

// Reads only the fields its kind uses: an agent's Commit with commit "abc1234def" and subject
// "fix" reads "committed abc1234 fix (made by the repair agent)".
std::string JournalFact::text() const {
  switch (kind) {
    case Kind::Commit:
      return "committed " + short_id(commit) + " " + subject + (by_agent ? " (made by the repair agent)" : "");
    case Kind::Push: return "pushed " + branch + " to " + remote + (forced ? " (forced, with lease)" : "");
    case Kind::BranchCreated: return "created branch " + branch;
    case Kind::BranchDeleted: return "deleted branch " + branch + " (was " + short_id(commit) + ")";
    case Kind::WorktreeRemoved: return "removed worktree " + path;
    case Kind::RemoteBranchDeleted:
      // The "(was ...)" part is left out when commit is empty.
      return "deleted " + branch + " on " + remote + (commit.empty() ? "" : " (was " + short_id(commit) + ")");
    case Kind::CheckedOut: return "checked out " + branch;
    case Kind::Merged: return "merged " + branch + " into " + previous + " (" + short_id(commit) + ")";
    case Kind::PrCreated: return "opened pull request " + url;
    case Kind::PrEdited: return "rewrote the title and body of " + pull_request(number);
    case Kind::PrReady: return "marked " + pull_request(number) + " ready";
    case Kind::PrClosed: return "closed the pull request of " + branch;
    case Kind::MergeQueued: return "queued the squash merge of " + pull_request(number);
    case Kind::Restacked: return "rebased " + branch + " onto " + previous + " (now " + short_id(commit) + ")";
    case Kind::PrRetargeted:
      return "retargeted " + pull_request(number) + " from " + previous + " to " + branch;
    case Kind::Left: return "left " + path + " in place: " + reason;
  }
  return "";
}

Journal& Journal::none() {
  // A function-local static, built on the first call; its recording_ is false, so step, fact and
  // before_change do nothing on it.
  static Journal silent{Silent{}};
  return silent;
}

void Journal::open_page(const std::string& url) const {
  if (open_pages_) open_in_browser(url);
}

void Journal::step(std::string name, std::string detail) {
  // The step is stored before the sink is called, and the sink is handed that stored element; a
  // journal that is not recording neither stores nor calls.
  if (!recording_) return;
  steps_.push_back({std::move(name), std::move(detail)});
  if (sink_) sink_(steps_.back());
}

void Journal::fact(JournalFact fact) {
  if (recording_) facts_.push_back(std::move(fact));
}

Status<OpsError> Journal::before_change(const std::string& worktree) {
  if (!recording_ || changed_) return {};
  // changed_ is set before the hook runs, so any later call returns success even when the first
  // hook failed.
  changed_ = true;
  if (hook_) return hook_(worktree);
  return {};
}

}  // namespace quarnet
