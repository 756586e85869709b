// Reading and writing the parent record of a stacked branch.
#include "stack_parent.h"

#include "git/arguments.h"
#include "git/runner.h"
#include "text.h"

namespace quarnet {

namespace {

std::string key(const std::string& branch, const char* name) { return "branch." + branch + "." + name; }

// A setting of the repository; none when it is not set.
Result<std::optional<std::string>, OpsError> setting(const std::string& dir, const std::string& name) {
  auto out = run_git(dir, {"config", "--get", name});
  if (!out.ok()) return err(OpsError(out.error()));
  // git config --get exits 1 for a setting that is not there.
  if (!out->success()) return std::optional<std::string>();
  std::string value = trim(out->stdout_text());
  if (value.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(value));
}

Status<OpsError> set(const std::string& dir, const std::vector<std::string>& args) {
  auto out = run_git_checked(dir, args);
  if (!out.ok()) return err(OpsError(out.error()));
  return {};
}

// Removes a setting; one that is not there (git exits 5) is no failure.
Status<OpsError> set_unset(const std::string& dir, const std::string& name) {
  auto out = run_git(dir, {"config", "--unset", name});
  if (!out.ok()) return err(OpsError(out.error()));
  if (out->success() || (!out->status.signaled && out->status.code == 5)) return {};
  return err(OpsError(GitError::command_failed("git config --unset " + name, out->stderr_text())));
}

}  // namespace

Result<std::optional<StackParent>, OpsError> read_parent(const std::string& dir, const std::string& branch) {
  QN_TRY_ASSIGN(std::optional<std::string> parent, setting(dir, key(branch, "qnParent")));
  if (!parent || *parent == branch) return std::optional<StackParent>();
  QN_TRY_ASSIGN(std::optional<std::string> fork, setting(dir, key(branch, "qnForkPoint")));
  return std::optional<StackParent>(StackParent{*parent, fork.value_or("")});
}

Status<OpsError> record_parent(const std::string& dir, const std::string& branch, const StackParent& parent) {
  auto refused = refuse_option_like({{"branch", branch}, {"parent", parent.branch}});
  if (!refused.ok()) return err(OpsError(refused.error()));
  QN_TRY_STATUS(set(dir, {"config", key(branch, "qnParent"), parent.branch}));
  if (parent.fork_point.empty()) return set_unset(dir, key(branch, "qnForkPoint"));
  return set(dir, {"config", key(branch, "qnForkPoint"), parent.fork_point});
}

Status<OpsError> forget_parent(const std::string& dir, const std::string& branch) {
  QN_TRY_STATUS(set_unset(dir, key(branch, "qnParent")));
  return set_unset(dir, key(branch, "qnForkPoint"));
}

}  // namespace quarnet
