// The lint check (a configured shell command, else ruff on src/ and tests/)
// and its single repair by the coding agent.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "journal.h"
#include "ops_error.h"
#include "result.h"

namespace quarnet {

enum class LintOutcome { Passed, Failed, Skipped };

// The checker's output goes to the caller's standard error.
Result<LintOutcome, OpsError> run_lint(const std::string& repo, const std::optional<std::string>& command);
// What run_lint would run, for a person (the configured command, "ruff check
// src/ tests/ and ruff format --check src/ tests/"); none when it would
// skip the check.
std::optional<std::string> lint_plan(const std::string& repo, const std::optional<std::string>& command);
struct LintRepair {
  bool repaired = false;     // the agent was asked to repair the tree
  size_t agent_commits = 0;  // commits it added on top of the branch
};

// Passes when the check passes, first or after the agent's one repair (the
// repair is watched: repair_watch.h); LintFailed when it still fails.
Result<LintRepair, OpsError> lint_with_repair(const std::string& repo, Journal& journal = Journal::none());

}  // namespace quarnet
