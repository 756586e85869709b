// The workflows' gh runs other than the pull-request listing: diff, create,
// edit, ready, state and number lookups, the queued squash merge, and the
// web page of a pull request.
#include "gh.h"

#include <charconv>
#include <chrono>

#include "command_line_run.h"
#include "commit.h"
#include "ops_commands.h"
#include "process.h"
#include "text.h"

namespace quarnet {

namespace {

// An unsuccessful gh as a short fixed command text and gh's trimmed
// standard error.
Status<OpsError> checked(const CommandOutput& out, const char* command) {
  if (!out.success()) return err(OpsError::command_failed(command, trim(out.stderr_text())));
  return {};
}

std::optional<std::string> trimmed_or_none(const CommandOutput& out) {
  if (!out.success()) return std::nullopt;
  std::string text = trim(out.stdout_text());
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

bool gh_available() { return tool_available("gh"); }

Result<std::optional<std::string>, OpsError> pr_diff(const std::string& dir) {
  QN_TRY_ASSIGN(CommandOutput out, ops_gh(dir, {"pr", "diff"}));
  if (!out.success()) return std::optional<std::string>();
  std::string diff = out.stdout_text();
  if (is_blank(diff)) return std::optional<std::string>();
  return std::optional<std::string>(std::move(diff));
}

Result<std::string, OpsError> pr_create(const std::string& dir, const std::string& title, const std::string& body,
                                        const std::string& base) {
  QN_TRY_ASSIGN(CommandOutput out,
                ops_gh(dir, {"pr", "create", "--title", title, "--body", body, "--base", base}));
  QN_TRY_STATUS(checked(out, "gh pr create"));
  return trim(out.stdout_text());
}

Status<OpsError> pr_edit(const std::string& dir, uint64_t number, const std::string& title,
                         const std::string& body) {
  QN_TRY_ASSIGN(CommandOutput out,
                ops_gh(dir, {"pr", "edit", std::to_string(number), "--title", title, "--body", body}));
  return checked(out, "gh pr edit");
}

Status<OpsError> pr_ready(const std::string& dir, uint64_t number) {
  QN_TRY_ASSIGN(CommandOutput out, ops_gh(dir, {"pr", "ready", std::to_string(number)}));
  return checked(out, "gh pr ready");
}

Result<std::optional<std::string>, OpsError> pr_state_of(const std::string& dir, const std::string& branch) {
  QN_TRY_ASSIGN(CommandOutput out, ops_gh(dir, {"pr", "view", branch, "--json", "state", "-q", ".state"}));
  if (!out.success()) return std::optional<std::string>();
  return std::optional<std::string>(upper_case(trim(out.stdout_text())));
}

Result<std::optional<uint64_t>, OpsError> current_pr_number(const std::string& dir) {
  QN_TRY_ASSIGN(CommandOutput out, ops_gh(dir, {"pr", "view", "--json", "number", "-q", ".number"}));
  if (!out.success()) return std::optional<uint64_t>();
  std::string text = trim(out.stdout_text());
  uint64_t number = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, number);
  if (text.empty() || ec != std::errc() || ptr != end) return std::optional<uint64_t>();
  return std::optional<uint64_t>(number);
}

Result<std::optional<std::string>, OpsError> pr_state_by_number(const std::string& dir, uint64_t number) {
  QN_TRY_ASSIGN(CommandOutput out,
                ops_gh(dir, {"pr", "view", std::to_string(number), "--json", "state", "-q", ".state"}));
  return trimmed_or_none(out);
}

std::optional<std::string> current_pr_url(const std::string& dir) {
  auto r = run_command(PreparedCommand{"gh", {"pr", "view", "--json", "url", "-q", ".url"}, dir});
  if (!r.ok()) return std::nullopt;
  return trimmed_or_none(*r);
}

void mark_current_pr_ready(const std::string& dir) {
  (void)run_command(PreparedCommand{"gh", {"pr", "ready"}, dir});
}

Status<OpsError> edit_current_pr(const std::string& dir, const std::string& title, const std::string& body) {
  return run_with_command_line({"gh", {"pr", "edit", "--title", title, "--body", body}, dir});
}

Status<OpsError> merge_current_pr_auto(const std::string& dir, const std::string& subject,
                                       const std::string& body) {
  std::vector<std::string> args = {"pr", "merge", "--squash", "--auto", "--subject", subject};
  if (!is_blank(body)) args.insert(args.end(), {"--body", body});
  return run_with_command_line({"gh", std::move(args), dir});
}

void open_in_browser(const std::string& url) {
  // An address is handed to the opener as its only argument; one that could
  // pass for an option is not opened.
  if (url.empty() || url[0] == '-') return;
  ProcessSpec spec;
#ifdef __APPLE__
  spec.argv = {"open", url};
#else
  spec.argv = {"xdg-open", url};
#endif
  spec.in = InputMode::Inherit;
  spec.out = OutputMode::Inherit;
  spec.err = OutputMode::Inherit;
  // An opener hands the page to a browser and returns; one that does not
  // answer within a few seconds is ended rather than holding the workflow.
  spec.time_limit = std::chrono::seconds(5);
  (void)run_process(spec);
}

}  // namespace quarnet
