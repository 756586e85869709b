// The call records and parameter lists of the six workflows, shared by the
// public module's functions (ops.cpp) and qn's own entry points
// (cli/workflows.cpp), which take the same arguments: each list gives the
// parameters' names, order and defaults once.
#pragma once

#include <string>

#include "abandon.h"
#include "commit.h"
#include "create_pr.h"
#include "frame.h"
#include "land.h"
#include "next_branch.h"
#include "rebase_recovery.h"

namespace quarnet::py {

// The options bind in place; the repository is the one argument beside them.
struct CommitCall : CommitOptions {
  std::string repo;
};
struct RebaseCall {
  std::string repo;
  std::string onto;
  bool push = true;
};
struct PrCall {
  std::string repo;
  bool refresh = false;
  bool lint = true;
};
struct LandCall : LandOptions {
  std::string repo;
};
struct NextCall : NextOptions {
  std::string repo;
};
struct AbandonCall : AbandonOptions {
  std::string repo;
};

inline Function commit_def(const char* name, PyObject* (*impl)(CommitCall&)) {
  return def(name, impl,
             {path("repo", &CommitCall::repo), arg<CommitCall>("add", &CommitCall::add, true),
              arg<CommitCall>("lint", &CommitCall::lint, true), arg<CommitCall>("push", &CommitCall::push, false),
              arg<CommitCall>("create_draft_pr", &CommitCall::create_draft_pr, true),
              arg<CommitCall>("task", &CommitCall::task, "commit"),
              arg<CommitCall, std::vector<std::string>>("flow_parents", &CommitCall::flow_parents),
              arg<CommitCall>("message", &CommitCall::message)});
}

inline Function rebase_def(const char* name, PyObject* (*impl)(RebaseCall&)) {
  return def(name, impl,
             {path("repo", &RebaseCall::repo), arg("onto", &RebaseCall::onto), arg("push", &RebaseCall::push, true)});
}

inline Function pr_def(const char* name, PyObject* (*impl)(PrCall&)) {
  return def(name, impl,
             {path("repo", &PrCall::repo), arg("refresh", &PrCall::refresh, false), arg("lint", &PrCall::lint, true)});
}

inline Function land_def(const char* name, PyObject* (*impl)(LandCall&)) {
  return def(name, impl,
             {path("repo", &LandCall::repo), arg<LandCall>("strict", &LandCall::strict, false),
              arg<LandCall>("local", &LandCall::local, false), arg<LandCall>("create_pr", &LandCall::create_pr, false),
              arg<LandCall>("worktree", &LandCall::worktree), arg<LandCall>("lint", &LandCall::lint, true)});
}

inline Function next_def(const char* name, PyObject* (*impl)(NextCall&)) {
  return def(name, impl,
             {path("repo", &NextCall::repo), arg<NextCall>("block", &NextCall::block, false),
              arg<NextCall>("create_pr", &NextCall::create_pr, false), arg<NextCall>("rebase", &NextCall::rebase, true),
              arg<NextCall>("wave_name", &NextCall::wave_name)});
}

inline Function abandon_def(const char* name, PyObject* (*impl)(AbandonCall&)) {
  return def(name, impl,
             {path("repo", &AbandonCall::repo), arg<AbandonCall>("branch", &AbandonCall::branch),
              arg<AbandonCall>("force", &AbandonCall::force, false)});
}

}  // namespace quarnet::py
