// The gh pull-request invocations.
#include "git/pull_requests.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "text.h"

namespace quarnet {

namespace {

// gh's state words are ASCII; no other character upper-cases to the letters
// of "OPEN", so ASCII upper-casing decides the comparison exactly.
bool is_open_state(const std::string& state) {
  static const char kOpen[] = "OPEN";
  if (state.size() != 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    char c = state[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != kOpen[i]) return false;
  }
  return true;
}

// The trimmed output of a successful run; none when gh failed or printed
// nothing.
std::optional<std::string> trimmed_answer(const CommandOutput& out) {
  if (!out.success()) return std::nullopt;
  std::string text = trim(out.stdout_text());
  if (text.empty()) return std::nullopt;
  return text;
}

// "pr", the subcommand, and the pull request's number when it names one.
std::vector<std::string> pr_args(const char* subcommand, PrRef ref) {
  std::vector<std::string> args = {"pr", subcommand};
  if (ref.number) args.push_back(std::to_string(*ref.number));
  return args;
}

// The state word of `pr view [WHICH]`, upper-cased.
Result<std::optional<std::string>, GitError> state_of(const std::string& dir, std::vector<std::string> args) {
  args.insert(args.end(), {"--json", "state", "-q", ".state"});
  QN_TRY_ASSIGN(CommandOutput out, run_gh(dir, args));
  std::optional<std::string> state = trimmed_answer(out);
  if (state) *state = upper_case(*state);
  return state;
}

Status<CommandError> change(const std::string& dir, const std::vector<std::string>& args, OutputUse output) {
  QN_TRY_STATUS(run_command(gh_request(dir, args, {.output = output})));
  return {};
}

}  // namespace

std::vector<GhPr> parse_pr_list(const std::string& text) {
  using nlohmann::json;
  json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_array()) return {};
  std::vector<GhPr> prs;
  for (const json& item : doc) {
    if (!item.is_object()) return {};
    auto url = item.find("url");
    auto state = item.find("state");
    auto number = item.find("number");
    auto draft = item.find("isDraft");
    auto head = item.find("headRefOid");
    if (url == item.end() || !url->is_string()) return {};
    if (state == item.end() || !state->is_string()) return {};
    if (number == item.end() || !number->is_number_unsigned()) return {};
    if (draft != item.end() && !draft->is_boolean()) return {};
    if (head != item.end() && !head->is_string()) return {};
    GhPr pr;
    pr.url = url->get<std::string>();
    pr.state = state->get<std::string>();
    pr.number = number->get<uint64_t>();
    pr.is_draft = draft != item.end() && draft->get<bool>();
    if (head != item.end()) pr.head_oid = head->get<std::string>();
    prs.push_back(std::move(pr));
  }
  return prs;
}

Result<bool, GitError> pr_exists(const std::string& dir) {
  QN_TRY_ASSIGN(std::optional<std::string> state, pr_state(dir, PrRef{}));
  return state.has_value();
}

Result<std::string, GitError> pr_create_draft(const std::string& dir) {
  QN_TRY_ASSIGN(std::string out, run_gh_checked(dir, {"pr", "create", "--draft", "--fill"}));
  return trim(out);
}

Status<GitError> pr_merge_squash_auto(const std::string& dir) {
  auto r = pr_merge_squash(dir, PrRef{}, std::nullopt);
  if (!r.ok()) return err(git_error(r.error()));
  return {};
}

Result<std::optional<GhPr>, GitError> open_pr_of_branch(const std::string& dir, const std::string& branch) {
  QN_TRY_ASSIGN(CommandOutput out,
                run_gh(dir, {"pr", "list", "--head", branch, "--json", "url,state,isDraft,number"}));
  if (!out.success()) return std::optional<GhPr>();
  for (GhPr& pr : parse_pr_list(out.stdout_text())) {
    if (is_open_state(pr.state)) return std::optional<GhPr>(std::move(pr));
  }
  return std::optional<GhPr>();
}

Result<std::vector<GhPr>, CommandError> prs_of_branch(const std::string& dir, const std::string& branch) {
  auto out = run_command(gh_request(
      dir, {"pr", "list", "--head", branch, "--state", "all", "--json", "url,state,isDraft,number,headRefOid"}));
  if (!out.ok()) {
    // gh's own word for an empty answer; every other failure is one.
    if (out.error().ran() && out.error().stderr_text.find("no pull requests found") != std::string::npos) {
      return std::vector<GhPr>();
    }
    return err(std::move(out).error());
  }
  return parse_pr_list(out->stdout_text());
}

Result<std::optional<std::string>, GitError> pr_diff(const std::string& dir) {
  QN_TRY_ASSIGN(CommandOutput out, run_gh(dir, {"pr", "diff"}));
  std::string diff = out.stdout_text();
  if (!out.success() || is_blank(diff)) return std::optional<std::string>();
  return std::optional<std::string>(std::move(diff));
}

Result<std::optional<std::string>, GitError> pr_state_of_branch(const std::string& dir, const std::string& branch) {
  return state_of(dir, {"pr", "view", branch});
}

Result<std::optional<std::string>, GitError> pr_state(const std::string& dir, PrRef ref) {
  return state_of(dir, pr_args("view", ref));
}

Result<std::optional<uint64_t>, GitError> current_pr_number(const std::string& dir) {
  QN_TRY_ASSIGN(CommandOutput out, run_gh(dir, {"pr", "view", "--json", "number", "-q", ".number"}));
  std::optional<std::string> text = trimmed_answer(out);
  if (!text) return std::optional<uint64_t>();
  uint64_t number = 0;
  const char* end = text->data() + text->size();
  auto [ptr, ec] = std::from_chars(text->data(), end, number);
  if (ec != std::errc() || ptr != end) return std::optional<uint64_t>();
  return std::optional<uint64_t>(number);
}

Result<std::optional<std::string>, GitError> current_pr_url(const std::string& dir) {
  QN_TRY_ASSIGN(CommandOutput out, run_gh(dir, {"pr", "view", "--json", "url", "-q", ".url"}));
  return trimmed_answer(out);
}

Result<std::string, CommandError> pr_create(const std::string& dir, const std::string& title, const std::string& body,
                                            const std::string& base) {
  QN_TRY_ASSIGN(CommandOutput out,
                run_command(gh_request(dir, {"pr", "create", "--title", title, "--body", body, "--base", base})));
  return trim(out.stdout_text());
}

Status<CommandError> pr_edit(const std::string& dir, PrRef ref, const std::string& title, const std::string& body,
                             OutputUse output) {
  std::vector<std::string> args = pr_args("edit", ref);
  args.insert(args.end(), {"--title", title, "--body", body});
  return change(dir, args, output);
}

Status<CommandError> pr_ready(const std::string& dir, PrRef ref, OutputUse output) {
  return change(dir, pr_args("ready", ref), output);
}

Status<CommandError> pr_merge_squash(const std::string& dir, PrRef ref, const std::optional<std::string>& subject,
                                     const std::string& body, OutputUse output) {
  std::vector<std::string> args = pr_args("merge", ref);
  args.insert(args.end(), {"--squash", "--auto"});
  if (subject) args.insert(args.end(), {"--subject", *subject});
  if (!is_blank(body)) args.insert(args.end(), {"--body", body});
  return change(dir, args, output);
}

Status<CommandError> pr_close_of_branch(const std::string& dir, const std::string& branch, OutputUse output) {
  return change(dir, {"pr", "close", branch}, output);
}

}  // namespace quarnet
