// What qn ops abandon tells before it asks: where the branch is checked out,
// whether it exists here and on origin, and how many of its commits exist
// nowhere else.
#include "abandon_plan.h"
#include "native.h"

namespace quarnet::py {

namespace {

const ClassDef<AbandonPlan> kPlan = {
    "AbandonPlan",
    {attr("branch", &AbandonPlan::branch), attr("worktree", &AbandonPlan::worktree),
     attr("main_worktree", &AbandonPlan::main_worktree), attr("local", &AbandonPlan::local),
     attr("remote", &AbandonPlan::remote), attr("tip", &AbandonPlan::tip),
     attr("unique_commits", &AbandonPlan::unique_commits)}};

struct PlanCall {
  std::string repo;
  std::optional<std::string> branch;
};

PyObject* abandon_plan_py(PlanCall& c) {
  return finish(abandon_plan(c.repo, c.branch),
                [](AbandonPlan plan) { return make_instance(kPlan, std::move(plan)); });
}

const Table kTable = {
    {class_of(kPlan)},
    {
        def("abandon_plan", abandon_plan_py,
            {path("repo", &PlanCall::repo), arg<PlanCall>("branch", &PlanCall::branch)}),
    }};

}  // namespace

const Table& abandon_plan_table() { return kTable; }

}  // namespace quarnet::py
