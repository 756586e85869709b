// The lint check (a configured shell command, else ruff on src/ and tests/)
// and its single repair by the coding agent.
#include "lint.h"

#include <filesystem>

#include "command_report.h"
#include "config/config.h"
#include "git/runner.h"
#include "repair_watch.h"
#include "tool_available.h"
#include "workflow_agent.h"

namespace quarnet {

namespace {

namespace fs = std::filesystem;

// True when `dir` holds, at any depth, a regular file named *.py. Links are
// not followed; what cannot be read counts as holding nothing.
bool holds_python(const fs::path& dir) {
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code status_ec;
    if (it->symlink_status(status_ec).type() == fs::file_type::regular && it->path().extension() == ".py") {
      return true;
    }
  }
  return false;
}

// Runs a checker with its output on the caller's terminal; true when it
// exits 0.
Result<bool, OpsError> check(const std::string& repo, const std::string& program, std::vector<std::string> args) {
  auto run = run_command({program, std::move(args), repo, DirectoryUse::WorkingDirectory, OutputUse::Show});
  QN_TRY_STATUS(report(run, FailureRule::exit_ignored()));
  return run.ok();
}

LintOutcome outcome(bool passed) { return passed ? LintOutcome::Passed : LintOutcome::Failed; }

// One agent run of the built-in `lint` step.
Status<OpsError> repair(const std::string& repo, const Journal& journal) {
  const Config config = load_config_or_default(repo);
  QN_TRY_ASSIGN(std::string prompt, repair_context(repo, config, "lint"));
  QN_TRY_STATUS(run_workflow_agent(repo, config, prompt, AgentTask::Repair, journal.live_agents()));
  return {};
}

// The folders ruff checks: src/ and tests/ when they hold Python files.
std::vector<std::string> ruff_targets(const std::string& repo) {
  std::vector<std::string> targets;
  for (const char* dir : {"src", "tests"}) {
    if (holds_python(fs::path(repo) / dir)) targets.push_back(std::string(dir) + "/");
  }
  return targets;
}

}  // namespace

std::optional<std::string> lint_plan(const std::string& repo, const std::optional<std::string>& command) {
  if (command) return *command;
  if (!tool_available("ruff")) return std::nullopt;
  const std::vector<std::string> targets = ruff_targets(repo);
  if (targets.empty()) return std::nullopt;
  std::string folders;
  for (const std::string& t : targets) folders += " " + t;
  return "ruff check" + folders + " and ruff format --check" + folders;
}

Result<LintOutcome, OpsError> run_lint(const std::string& repo, const std::optional<std::string>& command) {
  if (command) {
    QN_TRY_ASSIGN(bool passed, check(repo, "sh", {"-c", *command}));
    return outcome(passed);
  }
  if (!tool_available("ruff")) return LintOutcome::Skipped;
  const std::vector<std::string> targets = ruff_targets(repo);
  if (targets.empty()) return LintOutcome::Skipped;
  std::vector<std::string> ruff_check = {"check"};
  ruff_check.insert(ruff_check.end(), targets.begin(), targets.end());
  QN_TRY_ASSIGN(bool checked, check(repo, "ruff", ruff_check));
  if (!checked) return LintOutcome::Failed;
  std::vector<std::string> format_check = {"format", "--check"};
  format_check.insert(format_check.end(), targets.begin(), targets.end());
  QN_TRY_ASSIGN(bool formatted, check(repo, "ruff", format_check));
  return outcome(formatted);
}

Result<LintRepair, OpsError> lint_with_repair(const std::string& repo, Journal& journal) {
  const Config config = load_config_or_default(repo);
  journal.step("lint", config.lint_check.value_or("ruff"));
  QN_TRY_ASSIGN(LintOutcome first, run_lint(repo, config.lint_check));
  if (first != LintOutcome::Failed) return LintRepair{};
  QN_TRY_STATUS(journal.before_change(repo));
  QN_TRY_ASSIGN(RepairWatch watch, watch_repair(repo));
  journal.step("lint repair", config.agent_model);
  QN_TRY_STATUS(repair(repo, journal));
  QN_TRY_ASSIGN(size_t commits, check_repair(repo, watch, "the lint repair", journal));
  QN_TRY_ASSIGN(LintOutcome second, run_lint(repo, config.lint_check));
  if (second == LintOutcome::Failed) return err(OpsError::lint_failed());
  return LintRepair{true, commits};
}

}  // namespace quarnet
