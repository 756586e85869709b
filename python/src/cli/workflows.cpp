// qn's own entry points into the workflows and their recovery points. Each
// workflow runs with a journal whose first-change hook records a recovery
// point of the worktree it changes; once the workflow has ended (also when
// it failed or was interrupted) what it did is added to the point, and qn
// gets the journal's facts to report. The undo functions plan and restore
// the latest point.
//
// qn's conventions for every workflow command, set once per process by
// workflow_settings: a step line on standard error as each step starts
// ("qn: push: origin feature", written here, since the workflow runs with
// the interpreter lock let go), and whether pull request pages are opened.
// Each workflow also has a dry run (plan_*), which takes the same
// arguments and answers a WorkflowPlan.
#include <optional>

#include "native.h"
#include "git/queries.h"
#include "process.h"
#include "prune.h"
#include "abandon_plan.h"
#include "recovery.h"
#include "stack.h"
#include "stream/console.h"
#include "workflow_plan.h"
#include "workflow_calls.h"

namespace quarnet::py {

namespace {

const ClassDef<JournalFact> kFact = {
    "WorkflowFact",
    {computed<JournalFact>("kind", [](const JournalFact& f) { return std::string(f.kind_name()); }),
     computed<JournalFact>("text", [](const JournalFact& f) { return f.text(); }),
     attr("commit", &JournalFact::commit), attr("subject", &JournalFact::subject),
     attr("branch", &JournalFact::branch), attr("remote", &JournalFact::remote),
     attr("previous", &JournalFact::previous), attr("url", &JournalFact::url), attr("path", &JournalFact::path),
     attr("reason", &JournalFact::reason), attr("number", &JournalFact::number),
     attr("forced", &JournalFact::forced), attr("by_agent", &JournalFact::by_agent)}};

PyObject* facts_of(const std::vector<JournalFact>& facts) { return instances(kFact, facts); }

const ClassDef<JournalStep> kStep = {"WorkflowStep",
                                     {attr("name", &JournalStep::name), attr("detail", &JournalStep::detail)}};

const ClassDef<PruneEntry> kPruneEntry = {
    "PruneEntry",
    {attr("branch", &PruneEntry::branch), attr("worktree", &PruneEntry::worktree), attr("commit", &PruneEntry::commit),
     attr("number", &PruneEntry::number), attr("url", &PruneEntry::url), attr("reason", &PruneEntry::reason)}};

// What a workflow answered, with what it did.
struct Outcome {
  bool made = false;  // commit: a commit was made; the others: done
  std::string url;    // pr
  bool created = false;
  bool updated = false;
  std::string new_branch;  // next, stack new
  std::string worktree;    // stack new: where the new branch is checked out
  std::vector<PruneEntry> pruned, kept;  // prune
  std::vector<JournalStep> steps;
  std::vector<JournalFact> facts;
  std::optional<std::string> recovery_point;  // the ref of the point recorded first
};

const ClassDef<Outcome> kOutcome = {
    "WorkflowOutcome",
    {attr("made", &Outcome::made), attr("url", &Outcome::url), attr("created", &Outcome::created),
     attr("updated", &Outcome::updated), attr("new_branch", &Outcome::new_branch),
     computed<Outcome>("pruned", [](const Outcome& o) { return instances(kPruneEntry, o.pruned); }),
     computed<Outcome>("kept", [](const Outcome& o) { return instances(kPruneEntry, o.kept); }),
     attr("worktree", &Outcome::worktree),
     computed<Outcome>("steps", [](const Outcome& o) { return instances(kStep, o.steps); }),
     computed<Outcome>("facts", [](const Outcome& o) { return facts_of(o.facts); }),
     attr("recovery_point", &Outcome::recovery_point)}};

struct Settings {
  bool steps = false;
  bool open_pages = true;
  std::optional<bool> live_agents;
};
Settings settings;

// "qn: NAME: DETAIL", the line that says a step has started.
std::string step_line(const JournalStep& step) {
  return "qn: " + step.name + (step.detail.empty() ? "" : ": " + step.detail) + "\n";
}

// Runs `workflow` (Journal& -> Result<T, OpsError>) with a recording
// journal and a recovery point; `fill` puts its value into the outcome.
template <class Run, class Fill>
PyObject* recorded(const char* name, Run&& workflow, Fill&& fill) {
  Journal journal;
  journal.set_recovery("qn ops undo");
  journal.set_open_pages(settings.open_pages);
  journal.set_live_agents(settings.live_agents);
  if (settings.steps) journal.on_step([](const JournalStep& step) { console_write(Console::Err, step_line(step)); });
  std::optional<RecoveryPoint> point;
  journal.before_first_change([&](const std::string& worktree) -> Status<OpsError> {
    auto made = record_recovery_point(worktree, name);
    if (!made.ok()) {
      return err(OpsError::other("no recovery point could be recorded, so nothing was changed: " +
                                 made.error().display()));
    }
    point = std::move(made).value();
    return {};
  });
  auto result = workflow(journal);
  if (point) {
    // What was done joins the point whatever stopped the workflow.
    InterruptsDeferred finish_first;
    (void)finish_recovery_point(*point, journal.facts());
  }
  if (!result.ok()) return raise_error(result.error());
  Outcome outcome;
  outcome.steps = journal.steps();
  outcome.facts = journal.facts();
  if (point) outcome.recovery_point = point->ref;
  fill(outcome, std::move(result).value());
  return make_instance(kOutcome, std::move(outcome));
}

PyObject* commit_py(CommitCall& c) {
  return recorded(
      "commit", [&](Journal& j) { return commit_workflow(c.repo, c, j); },
      [](Outcome& o, bool made) { o.made = made; });
}

PyObject* rebase_py(RebaseCall& c) {
  return recorded(
      "rebase", [&](Journal& j) { return rebase_with_recovery(c.repo, c.onto, c.push, j); },
      [](Outcome& o, bool done) { o.made = done; });
}

PyObject* pr_py(PrCall& c) {
  return recorded(
      "pr", [&](Journal& j) { return create_or_update_pr(c.repo, c.refresh, c.lint, j); },
      [](Outcome& o, PrResult r) {
        o.made = true;
        o.url = std::move(r.url);
        o.created = r.created;
        o.updated = r.updated;
      });
}

PyObject* land_py(LandCall& c) {
  return recorded(
      "land", [&](Journal& j) { return land_branch(c.repo, c, j); },
      [](Outcome& o, OpsLandResult r) { o.made = r.merged; });
}

PyObject* next_py(NextCall& c) {
  return recorded(
      "next", [&](Journal& j) { return next_branch(c.repo, c, j); },
      [](Outcome& o, std::string branch) {
        o.made = true;
        o.new_branch = std::move(branch);
      });
}

PyObject* abandon_py(AbandonCall& c) {
  return recorded(
      "abandon",
      [&](Journal& j) -> Result<bool, OpsError> {
        QN_TRY_STATUS(abandon_branch(c.repo, c, j));
        return true;
      },
      [](Outcome& o, bool done) { o.made = done; });
}

struct PruneCall {
  std::string repo;
  bool dry_run = false;
};

PyObject* prune_py(PruneCall& c) {
  return recorded(
      "prune", [&](Journal& j) { return prune_merged(c.repo, PruneOptions{c.dry_run}, j); },
      [](Outcome& o, PruneReport r) {
        o.made = !r.pruned.empty();
        o.pruned = std::move(r.pruned);
        o.kept = std::move(r.kept);
      });
}

// ---- settings and dry runs ----

struct RepoCall {
  std::string repo;
};

struct BranchCall {
  std::string repo;
  std::string branch;
};

PyObject* abandon_unchecked_out_py(BranchCall& c) {
  return recorded(
      "abandon",
      [&](Journal& j) -> Result<bool, OpsError> {
        QN_TRY_STATUS(abandon_unchecked_out(c.repo, c.branch, j));
        return true;
      },
      [](Outcome& o, bool done) { o.made = done; });
}

struct StackNewCall {
  std::string repo;
  std::string name;
  bool worktree = false;
};

PyObject* stack_new_py(StackNewCall& c) {
  return recorded(
      "stack", [&](Journal& j) { return stack_new(c.repo, c.name, c.worktree, j); },
      [](Outcome& o, StackNewResult r) {
        o.made = true;
        o.new_branch = std::move(r.branch);
        o.worktree = std::move(r.worktree);
      });
}

PyObject* sync_py(RepoCall& c) {
  return recorded(
      "sync",
      [&](Journal& j) -> Result<bool, OpsError> {
        QN_TRY_STATUS(sync_stack(c.repo, j));
        return true;
      },
      [](Outcome& o, bool done) { o.made = done; });
}

struct SettingsCall {
  bool steps = false;
  bool open_pages = true;
  std::optional<bool> live_agents;
};

PyObject* settings_py(SettingsCall& c) {
  settings = {c.steps, c.open_pages, c.live_agents};
  return none();
}

const ClassDef<WorkflowPlan> kWorkflowPlan = {
    "WorkflowPlan",
    {attr("worktree", &WorkflowPlan::worktree), attr("branch", &WorkflowPlan::branch),
     attr("default_branch", &WorkflowPlan::default_branch), attr("changes", &WorkflowPlan::changes),
     computed<WorkflowPlan>("steps", [](const WorkflowPlan& p) { return instances(kStep, p.steps); })}};

PyObject* default_branch_py(RepoCall& c) { return finish(default_branch(main_repo_root_or_dir(c.repo))); }

PyObject* planned(Result<WorkflowPlan, OpsError> plan) {
  return finish(std::move(plan), [](WorkflowPlan p) { return make_instance(kWorkflowPlan, std::move(p)); });
}

PyObject* plan_commit_py(CommitCall& c) { return planned(plan_commit(c.repo, c)); }
PyObject* plan_rebase_py(RebaseCall& c) { return planned(plan_rebase(c.repo, c.onto, c.push)); }
PyObject* plan_pr_py(PrCall& c) { return planned(plan_pr(c.repo, c.refresh, c.lint)); }
PyObject* plan_land_py(LandCall& c) { return planned(plan_land(c.repo, c)); }
PyObject* plan_next_py(NextCall& c) { return planned(plan_next(c.repo, c)); }
PyObject* plan_abandon_py(AbandonCall& c) { return planned(plan_abandon(c.repo, c)); }

// ---- recovery points and undo ----

const ClassDef<RecoveryPoint> kPoint = {
    "RecoveryPoint",
    {attr("ref", &RecoveryPoint::ref), attr("time_ms", &RecoveryPoint::time_ms),
     attr("workflow", &RecoveryPoint::workflow), attr("worktree", &RecoveryPoint::worktree),
     attr("head", &RecoveryPoint::head), attr("branch", &RecoveryPoint::branch),
     computed<RecoveryPoint>("done", [](const RecoveryPoint& p) { return facts_of(p.done); })}};

// The plan laid out flat for Python.
struct PlanView {
  RecoveryPoint point;
  std::optional<std::string> branch_now;
  std::string head_now;
  bool worktree_gone = false;
  std::vector<std::string> kept_branches;
  std::vector<std::string> not_undone;           // what cannot be taken back
  std::vector<std::string> not_undone_commands;  // the command that would, or ""
};

const ClassDef<PlanView> kPlan = {
    "UndoPlan",
    {computed<PlanView>("point", [](const PlanView& v) { return make_instance(kPoint, v.point); }),
     attr("branch_now", &PlanView::branch_now), attr("head_now", &PlanView::head_now),
     attr("worktree_gone", &PlanView::worktree_gone), attr("kept_branches", &PlanView::kept_branches),
     attr("not_undone", &PlanView::not_undone), attr("not_undone_commands", &PlanView::not_undone_commands)}};

struct UndoCall {
  std::string repo;
  std::string ref;
};

PyObject* recovery_points_py(RepoCall& c) {
  return finish(list_recovery_points(c.repo), [](std::vector<RecoveryPoint> points) {
    return instances(kPoint, std::move(points));
  });
}

PyObject* undo_plan_py(RepoCall& c) {
  return finish(plan_undo(c.repo), [](std::optional<UndoPlan> plan) -> PyObject* {
    if (!plan) return none();
    PlanView view{std::move(plan->point), std::move(plan->branch_now), std::move(plan->head_now),
                  plan->worktree_gone, std::move(plan->kept_branches), {}, {}};
    for (auto& [what, command] : plan->not_undone) {
      view.not_undone.push_back(std::move(what));
      view.not_undone_commands.push_back(std::move(command));
    }
    return make_instance(kPlan, std::move(view));
  });
}

// Undoes the point `ref`, which must still be the one the plan would take
// (nothing was recorded or undone since the user was asked).
Result<std::string, OpsError> undo_point(const std::string& repo, const std::string& ref) {
  QN_TRY_ASSIGN(std::optional<UndoPlan> plan, plan_undo(repo));
  if (!plan || plan->point.ref != ref) {
    return err(OpsError::other("the recovery points changed meanwhile; run qn ops undo again"));
  }
  return undo(*plan);
}

PyObject* undo_py(UndoCall& c) { return finish(undo_point(c.repo, c.ref)); }

const Table kTable = {
    {class_of(kStep), class_of(kFact), class_of(kPruneEntry), class_of(kOutcome), class_of(kPoint), class_of(kPlan),
     class_of(kWorkflowPlan)},
    {
        def("workflow_settings", settings_py,
            {arg("steps", &SettingsCall::steps, false), arg("open_pages", &SettingsCall::open_pages, true),
             arg("live_agents", &SettingsCall::live_agents)}),
        def("default_branch", default_branch_py, {path("repo", &RepoCall::repo)}),
        commit_def("plan_commit", plan_commit_py),
        rebase_def("plan_rebase", plan_rebase_py),
        pr_def("plan_pr", plan_pr_py),
        land_def("plan_land", plan_land_py),
        next_def("plan_next", plan_next_py),
        abandon_def("plan_abandon", plan_abandon_py),
        commit_def("commit_workflow", commit_py),
        rebase_def("rebase_with_recovery", rebase_py),
        pr_def("create_or_update_pr", pr_py),
        land_def("land", land_py),
        next_def("next_branch", next_py),
        abandon_def("abandon_branch", abandon_py),
        def("prune_merged", prune_py,
            {path("repo", &PruneCall::repo), arg("dry_run", &PruneCall::dry_run, false)}),
        def("abandon_unchecked_out", abandon_unchecked_out_py,
            {path("repo", &BranchCall::repo), arg("branch", &BranchCall::branch)}),
        def("stack_new", stack_new_py,
            {path("repo", &StackNewCall::repo), arg("name", &StackNewCall::name),
             arg<StackNewCall>("worktree", &StackNewCall::worktree, false)}),
        def("sync_stack", sync_py, {path("repo", &RepoCall::repo)}),
        def("recovery_points", recovery_points_py, {path("repo", &RepoCall::repo)}),
        def("undo_plan", undo_plan_py, {path("repo", &RepoCall::repo)}),
        def("undo", undo_py, {path("repo", &UndoCall::repo), arg("ref", &UndoCall::ref)}),
    }};

}  // namespace

const Table& workflows_table() { return kTable; }

}  // namespace quarnet::py
