// Bindings of the `engine` submodule (result classes and engine functions)
// and of its `git` submodule (single git and gh operations).
#include "agent/launch.h"
#include "agent/step_runner.h"
#include "agent/model.h"
#include "bindings.h"
#include "git/operations.h"
#include "git/pull_requests.h"
#include "git/queries.h"
#include "git/sync.h"
#include "prompt/context.h"
#include "prompt/format.h"
#include "tokenizer/count.h"

namespace quarnet::py {

namespace {

// ---- Result classes ----

const ClassDef kLaunchResult = {"PyLaunchResult", {"exit_code", "stdout", "stderr"}};
extern const ClassDef kPromptComponents;
const ClassDef kRebaseResult = {"PyRebaseResult", {"success", "conflicts", "new_head"}};
const ClassDef kBranchInfo = {"PyBranchInfo", {"old_branch", "old_head", "new_branch"}};
const ClassDef kLandResult = {"PyLandResult", {"merged_commit", "branch_deleted"}};

// PyPromptComponents: the four attributes, plus format() and token_count()
// over the whole engine record kept as the payload.
const PromptComponents& components_of(PyObject* self) {
  return *static_cast<const PromptComponents*>(record_of(self).payload.get());
}

PyObject* prompt_format(PyObject* self, PyObject*) {
  return guarded([&] { return to_py(format(components_of(self))); });
}

PyObject* prompt_token_count(PyObject* self, PyObject*) {
  return guarded([&] { return PyLong_FromUnsignedLongLong(token_count(components_of(self))); });
}

PyMethodDef kPromptMethods[] = {
    {"format", prompt_format, METH_NOARGS, "format($self)\n--\n\n"},
    {"token_count", prompt_token_count, METH_NOARGS, "token_count($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};
const ClassDef kPromptComponents = {"PyPromptComponents", {"run_mode", "repo_root", "clipboard", "wave"},
                                    kPromptMethods};

// ---- engine functions ----

PyObject* count_tokens_py(const Args& a) {
  return PyLong_FromUnsignedLongLong(count_tokens(a.str(0)));
}

PyObject* parse_model_py(const Args& a) {
  ModelSpec m = parse_model(a.str(0));
  PyObject* backend = to_py(m.backend);
  PyObject* variant = backend ? to_py(m.variant) : nullptr;
  PyObject* pair = variant ? PyTuple_New(2) : nullptr;
  if (!pair) {
    Py_XDECREF(backend);
    Py_XDECREF(variant);
    return nullptr;
  }
  PyTuple_SetItem(pair, 0, backend);
  PyTuple_SetItem(pair, 1, variant);
  return pair;
}

PyObject* gather_context_py(const Args& a) {
  ContextRequest req;
  req.repo_root = a.str(0);
  req.step = a.opt_str(1);
  req.directions = a.opt_list(2).value_or(std::vector<std::string>{});
  req.run_mode = a.opt_str(3);
  req.qndocs = a.flag(4);
  req.diff_files = a.flag(5);
  req.diff = a.flag(6);
  req.clipboard = a.flag(7);
  req.area = a.opt_str(8);
  req.wave = a.opt_str(9);
  return finish(gather_context(req), [](PromptComponents c) {
    auto opt = [](const std::optional<std::string>& s) { return s ? Value(*s) : Value(); };
    Record rec;
    rec.fields = {opt(c.run_mode), c.repo_root, opt(c.clipboard), opt(c.wave)};
    rec.payload = std::make_shared<const PromptComponents>(std::move(c));
    return make_instance(kPromptComponents, std::move(rec));
  });
}

PyObject* launch_result(AgentRunResult r) {
  Record rec;
  rec.fields = {int64_t{r.exit_code}, std::move(r.stdout_text), std::move(r.stderr_text)};
  return make_instance(kLaunchResult, std::move(rec));
}

PyObject* launch_agent_py(const Args& a) {
  AgentOptions o;
  o.auto_run = a.flag(2);
  o.stream = a.flag(3);
  o.skip_permissions = a.flag(4);
  o.model_variant = a.opt_str(5);
  o.chrome = a.flag(6);
  o.cwd = a.opt_str(7);
  return finish(launch_agent(a.str(0), a.str(1), o), launch_result);
}

PyObject* run_step_py(const Args& a) {
  StepRequest r;
  r.step = a.str(0);
  r.repo_root = a.opt_str(1);
  r.directions = a.opt_list(2).value_or(std::vector<std::string>{});
  r.auto_run = a.flag(3);
  r.clipboard = a.flag(4);
  r.model = a.opt_str(5);
  return finish(run_step(r), launch_result);
}

const std::vector<Function> kEngineFunctions = {
    {"py_count_tokens", "py_count_tokens(text)", {req_str("text")}, count_tokens_py},
    {"py_parse_model", "py_parse_model(model)", {req_str("model")}, parse_model_py},
    {"py_gather_context",
     "py_gather_context(repo_root, step=None, directions=None, run_mode=None, qndocs=True, diff_files=True, "
     "diff=False, clipboard=False, area=None, wave=None)",
     {req_str("repo_root"), opt_str("step"), opt_list("directions"), opt_str("run_mode"), flag("qndocs", true),
      flag("diff_files", true), flag("diff", false), flag("clipboard", false), opt_str("area"), opt_str("wave")},
     gather_context_py},
    {"py_launch_agent",
     "py_launch_agent(model, prompt, auto=True, stream=False, skip_permissions=False, model_variant=None, "
     "chrome=False, cwd=None)",
     {req_str("model"), req_str("prompt"), flag("auto", true), flag("stream", false),
      flag("skip_permissions", false), opt_str("model_variant"), flag("chrome", false), opt_str("cwd")},
     launch_agent_py},
    {"run_step", "run_step(step, repo_root=None, directions=None, auto=True, clipboard=False, model=None)",
     {req_str("step"), opt_str("repo_root"), opt_list("directions"), flag("auto", true), flag("clipboard", false),
      opt_str("model")},
     run_step_py},
};

// ---- engine.git functions ----

PyObject* git_rebase(const Args& a) {
  return finish(rebase(a.str(0), a.str(1), a.opt_str(2)), [](RebaseResult r) {
    Record rec;
    rec.fields = {r.success, r.conflicts ? Value(*r.conflicts) : Value(),
                  r.new_head ? Value(*r.new_head) : Value()};
    return make_instance(kRebaseResult, std::move(rec));
  });
}

PyObject* git_push(const Args& a) { return finish(push(a.str(0), a.flag(1))); }

PyObject* git_push_with_upstream(const Args& a) {
  return finish(push_with_upstream(a.str(0), a.str(1), a.str(2)));
}

PyObject* git_create_branch(const Args& a) {
  return finish(create_branch(a.str(0), a.str(1)), [](BranchInfo b) {
    Record rec;
    rec.fields = {b.old_branch, b.old_head, b.new_branch};
    return make_instance(kBranchInfo, std::move(rec));
  });
}

PyObject* git_land(const Args& a) {
  std::optional<LandStrategy> strategy = parse_land_strategy(a.str(1));
  if (!strategy) return raise_runtime("Invalid land strategy");
  return finish(land(a.str(0), *strategy, a.str(2)), [](LandResult r) {
    Record rec;
    rec.fields = {r.merged_commit, r.branch_deleted};
    return make_instance(kLandResult, std::move(rec));
  });
}

PyObject* git_get_default_branch(const Args& a) {
  return finish(default_branch(a.str(0)), [](std::string s) { return to_py(s); });
}

PyObject* git_is_clean(const Args& a) {
  return finish(is_clean(a.str(0)), [](bool b) { return to_py(b); });
}

PyObject* git_stage_all(const Args& a) { return finish(stage_all(a.str(0))); }

PyObject* git_commit(const Args& a) { return finish(commit(a.str(0), a.str(1))); }

PyObject* git_delete_remote_branch(const Args& a) {
  return finish(delete_remote_branch(a.str(0), a.str(1), a.str(2)));
}

PyObject* git_delete_local_branch(const Args& a) { return finish(delete_local_branch(a.str(0), a.str(1))); }

PyObject* git_pr_exists(const Args& a) {
  return finish(pr_exists(a.str(0)), [](bool b) { return to_py(b); });
}

PyObject* git_pr_create_draft(const Args& a) {
  return finish(pr_create_draft(a.str(0)), [](std::string s) { return to_py(s); });
}

PyObject* git_pr_merge_squash_auto(const Args& a) { return finish(pr_merge_squash_auto(a.str(0))); }

PyObject* git_sync_main(const Args& a) {
  return finish(sync_main(a.str(0), a.str(1)), [](bool b) { return to_py(b); });
}

PyObject* git_worktree_remove(const Args& a) { return finish(worktree_remove(a.str(0), a.str(1))); }

PyObject* git_worktree_move(const Args& a) { return finish(worktree_move(a.str(0), a.str(1), a.str(2))); }

PyObject* git_worktree_add(const Args& a) {
  return finish(worktree_add(a.str(0), a.str(1), a.str(2), a.str(3)));
}

PyObject* git_rev_parse(const Args& a) {
  return finish(rev_parse(a.str(0), a.str(1)), [](std::string s) { return to_py(s); });
}

const std::vector<Function> kGitFunctions = {
    {"py_git_rebase", "py_git_rebase(worktree, onto, base_commit=None)",
     {req_str("worktree"), req_str("onto"), opt_str("base_commit")}, git_rebase},
    {"py_git_push", "py_git_push(worktree, force_with_lease=False)",
     {req_str("worktree"), flag("force_with_lease", false)}, git_push},
    {"py_git_push_with_upstream", "py_git_push_with_upstream(worktree, remote, branch)",
     {req_str("worktree"), req_str("remote"), req_str("branch")}, git_push_with_upstream},
    {"py_git_create_branch", "py_git_create_branch(worktree, name)",
     {req_str("worktree"), req_str("name")}, git_create_branch},
    {"py_git_land", "py_git_land(worktree, strategy, main_branch=\"main\")",
     {req_str("worktree"), req_str("strategy"), str_or("main_branch", "main")}, git_land},
    {"py_git_get_default_branch", "py_git_get_default_branch(repo)", {req_str("repo")}, git_get_default_branch},
    {"py_git_is_clean", "py_git_is_clean(repo)", {req_str("repo")}, git_is_clean},
    {"py_git_stage_all", "py_git_stage_all(repo)", {req_str("repo")}, git_stage_all},
    {"py_git_commit", "py_git_commit(repo, message)", {req_str("repo"), req_str("message")}, git_commit},
    {"py_git_delete_remote_branch", "py_git_delete_remote_branch(repo, remote, branch)",
     {req_str("repo"), req_str("remote"), req_str("branch")}, git_delete_remote_branch},
    {"py_git_delete_local_branch", "py_git_delete_local_branch(repo, branch)",
     {req_str("repo"), req_str("branch")}, git_delete_local_branch},
    {"py_git_pr_exists", "py_git_pr_exists(repo)", {req_str("repo")}, git_pr_exists},
    {"py_git_pr_create_draft", "py_git_pr_create_draft(repo)", {req_str("repo")}, git_pr_create_draft},
    {"py_git_pr_merge_squash_auto", "py_git_pr_merge_squash_auto(repo)", {req_str("repo")},
     git_pr_merge_squash_auto},
    {"py_git_sync_main", "py_git_sync_main(repo, main_branch=\"main\")",
     {req_str("repo"), str_or("main_branch", "main")}, git_sync_main},
    {"py_git_worktree_remove", "py_git_worktree_remove(repo, path)", {req_str("repo"), req_str("path")},
     git_worktree_remove},
    {"py_git_worktree_move", "py_git_worktree_move(repo, old_path, new_path)",
     {req_str("repo"), req_str("old_path"), req_str("new_path")}, git_worktree_move},
    {"py_git_worktree_add", "py_git_worktree_add(repo, path, branch, start_point)",
     {req_str("repo"), req_str("path"), req_str("branch"), req_str("start_point")}, git_worktree_add},
    {"py_git_rev_parse", "py_git_rev_parse(repo, refspec)", {req_str("repo"), req_str("refspec")},
     git_rev_parse},
};

}  // namespace

bool add_engine_module(PyObject* top) {
  PyObject* engine = PyModule_New("engine");
  if (!engine) return false;
  bool ok = add_class(engine, kLaunchResult) && add_class(engine, kPromptComponents) &&
            add_class(engine, kRebaseResult) && add_class(engine, kBranchInfo) &&
            add_class(engine, kLandResult) && add_functions(engine, kEngineFunctions);
  if (ok) {
    PyObject* git = PyModule_New("git");
    ok = git && add_functions(git, kGitFunctions) && attach(engine, "git", git);
  }
  if (!ok) {
    Py_DECREF(engine);
    return false;
  }
  return attach(top, "engine", engine);
}

}  // namespace quarnet::py
