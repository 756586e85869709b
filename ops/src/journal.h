// The journal of a workflow: what it set out to do and what it did, written
// as it goes, so that a caller can show progress and report afterwards what
// was and was not done.
//
// Every workflow takes a Journal& as its last parameter and hands it on to
// the workflows and steps it calls. The default, Journal::none(), records
// nothing and starts nothing: the public functions behave exactly as they
// would without one. A caller that wants the record makes its own:
//
//   Journal journal;
//   journal.on_step([](const JournalStep& s) { show(s.name + " " + s.detail); });
//   journal.before_first_change([&](const std::string& worktree) { return save(worktree); });
//   auto made = commit_workflow(repo, options, journal);
//   for (const JournalFact& f : journal.facts()) report(f.text());
//
// Steps are announced as they start (name and detail, e.g. "push" and
// "origin feature"); facts are what was done or deliberately left undone,
// recorded once they are true. A workflow calls before_change() right
// before the first thing it changes in a worktree; the caller's hook runs
// once, first, and a hook that fails stops the workflow before any change.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ops_error.h"
#include "result.h"

namespace quarnet {

struct JournalStep {
  std::string name;    // "commit", "push", "rebase", "merge", "pr edit", ...
  std::string detail;  // what it works on, e.g. "origin feature"
};

struct JournalFact {
  enum class Kind {
    Commit,               // commit, subject, branch; by_agent when a repair agent made it
    Push,                 // remote, branch, commit, previous (the remote's before; empty: new), forced
    BranchCreated,        // branch, commit
    BranchDeleted,        // branch, commit (its tip)
    WorktreeRemoved,      // path, branch (what it had checked out, when known)
    RemoteBranchDeleted,  // remote, branch, commit (its tip there)
    CheckedOut,           // branch (what the worktree was switched to), previous (from)
    Merged,               // branch merged into previous (the main branch), commit (the merge)
    PrCreated,            // number (0 when unknown), url
    PrEdited,             // number (0: the branch's), title in subject
    PrReady,              // number
    PrClosed,             // branch
    MergeQueued,          // number (0: the branch's), subject
    Restacked,            // branch rebased onto previous (its parent, or origin's default), commit (its new tip)
    PrRetargeted,         // number, branch (its new base), previous (its old base)
    Left,                 // path, reason: something deliberately left in place
  };
  // Built with designated initializers, naming only what the kind uses:
  //   journal.fact({.kind = Kind::Left, .path = "scratch/x", .reason = "..."});
  Kind kind = Kind::Commit;
  std::string commit = {};
  std::string subject = {};
  std::string branch = {};
  std::string remote = {};
  std::string previous = {};
  std::string url = {};
  std::string path = {};
  std::string reason = {};
  uint64_t number = 0;
  bool forced = false;
  bool by_agent = false;

  // The kind's name as scripts see it: "commit", "push", "branch-created",
  // "branch-deleted", "remote-branch-deleted", "checked-out", "merged", "pr-created",
  // "pr-edited", "pr-ready", "pr-closed", "merge-queued", "worktree-removed", "restacked", "pr-retargeted",
  // "left".
  const char* kind_name() const;
  // One line for a person, e.g. "pushed feature to origin (forced)".
  std::string text() const;
};

class Journal {
 public:
  using StepSink = std::function<void(const JournalStep&)>;
  using ChangeHook = std::function<Status<OpsError>(const std::string& worktree)>;

  // A journal that records.
  Journal() = default;
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // The journal that records nothing (shared, never changed).
  static Journal& none();

  // Called with each step as it starts.
  void on_step(StepSink sink) { sink_ = std::move(sink); }
  // Runs once, before the first change a workflow makes.
  void before_first_change(ChangeHook hook) { hook_ = std::move(hook); }
  // Set when the state before the workflow can be brought back; the text
  // (e.g. "qn ops undo") is named in failures that lost work.
  void set_recovery(std::string how) { recovery_ = std::move(how); }

  // Whether a repair agent's work is shown as it happens, on standard error
  // (its value: with colour); none: it runs silently in batch.
  void set_live_agents(std::optional<bool> colour) { live_agents_ = colour; }
  std::optional<bool> live_agents() const { return live_agents_; }

  // Whether open_page shows pages; on unless the caller turns it off (no
  // browser from scripts or over SSH).
  void set_open_pages(bool open) { open_pages_ = open; }
  // Opens a pull request's page in the browser, when pages are shown.
  void open_page(const std::string& url) const;

  void step(std::string name, std::string detail = "");
  void fact(JournalFact fact);
  // The hook's outcome the first time; success afterwards.
  Status<OpsError> before_change(const std::string& worktree);

  bool recording() const { return recording_; }
  const std::string& recovery() const { return recovery_; }
  const std::vector<JournalStep>& steps() const { return steps_; }
  const std::vector<JournalFact>& facts() const { return facts_; }

 private:
  struct Silent {};
  explicit Journal(Silent) : recording_(false) {}

  bool recording_ = true;
  bool changed_ = false;
  bool open_pages_ = true;
  std::optional<bool> live_agents_;
  StepSink sink_;
  ChangeHook hook_;
  std::string recovery_;
  std::vector<JournalStep> steps_;
  std::vector<JournalFact> facts_;
};

}  // namespace quarnet
