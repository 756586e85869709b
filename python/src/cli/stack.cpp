// qn's view of a stack of branches (qn status): each branch from the
// default branch up, with its parent, how far it is ahead and behind, its
// worktree and its pull request.
#include "native.h"
#include "stack.h"

namespace quarnet::py {

namespace {

// One branch laid out flat for Python; the pull-request fields are None
// when it has none (or gh was not asked).
struct BranchView {
  std::string branch;
  std::string parent;
  bool stacked = false;
  int32_t ahead = 0;
  int32_t behind = 0;
  std::optional<std::string> worktree;
  std::optional<uint64_t> pr_number;
  std::optional<std::string> pr_state;
  std::optional<bool> pr_draft;
  std::optional<std::string> pr_base;
  std::optional<std::string> pr_url;
  std::optional<std::string> checks;  // passing, failing, pending; None without checks
};

struct StackView {
  std::string default_branch;
  std::string current;
  std::vector<BranchView> branches;
};

const ClassDef<BranchView> kBranch = {
    "StackBranch",
    {attr("branch", &BranchView::branch), attr("parent", &BranchView::parent), attr("stacked", &BranchView::stacked),
     attr("ahead", &BranchView::ahead), attr("behind", &BranchView::behind),
     attr("worktree", &BranchView::worktree), attr("pr_number", &BranchView::pr_number),
     attr("pr_state", &BranchView::pr_state), attr("pr_draft", &BranchView::pr_draft),
     attr("pr_base", &BranchView::pr_base), attr("pr_url", &BranchView::pr_url),
     attr("checks", &BranchView::checks)}};

const ClassDef<StackView> kStack = {
    "Stack",
    {attr("default_branch", &StackView::default_branch), attr("current", &StackView::current),
     computed<StackView>("branches", [](const StackView& v) { return instances(kBranch, v.branches); })}};

struct StatusCall {
  std::string repo;
  bool pull_requests = true;
};

PyObject* stack_status_py(StatusCall& c) {
  return finish(read_stack(c.repo, c.pull_requests), [](Stack stack) {
    StackView view{std::move(stack.default_branch), std::move(stack.current), {}};
    for (StackBranch& b : stack.branches) {
      BranchView row;
      row.branch = std::move(b.branch);
      row.parent = std::move(b.parent);
      row.stacked = b.stacked;
      row.ahead = b.ahead;
      row.behind = b.behind;
      row.worktree = std::move(b.worktree);
      if (b.pr) {
        row.pr_number = b.pr->number;
        row.pr_state = b.pr->state;
        row.pr_draft = b.pr->is_draft;
        row.pr_base = b.pr->base;
        row.pr_url = b.pr->url;
        if (!b.pr->checks.empty()) row.checks = b.pr->checks;
      }
      view.branches.push_back(std::move(row));
    }
    return make_instance(kStack, std::move(view));
  });
}

const Table kTable = {
    {class_of(kBranch), class_of(kStack)},
    {
        def("stack_status", stack_status_py,
            {path("repo", &StatusCall::repo), arg<StatusCall>("pull_requests", &StatusCall::pull_requests, true)}),
    }};

}  // namespace

const Table& stack_table() { return kTable; }

}  // namespace quarnet::py
