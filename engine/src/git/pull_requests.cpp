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

// The trimmed output of a question put to gh: none when it printed nothing
// or said that there is no pull request; any other failure as its record.
Result<std::optional<std::string>, CommandError> ask(const std::string& dir, const std::vector<std::string>& args) {
  auto out = run_command(gh_request(dir, args));
  if (!out.ok()) {
    if (says_no_pull_request(out.error())) return std::optional<std::string>();
    return err(std::move(out).error());
  }
  return trimmed_answer(*out);
}

// The field of `pr view [WHICH]` that `query` picks out.
Result<std::optional<std::string>, CommandError> view_field(const std::string& dir, std::vector<std::string> args,
                                                            const char* field, const char* query) {
  args.insert(args.end(), {"--json", field, "-q", query});
  return ask(dir, args);
}

// The state word of `pr view [WHICH]`, upper-cased.
Result<std::optional<std::string>, CommandError> state_of(const std::string& dir, std::vector<std::string> args) {
  QN_TRY_ASSIGN(std::optional<std::string> state, view_field(dir, std::move(args), "state", ".state"));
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

bool says_no_pull_request(const CommandError& failure) {
  return failure.exit_code() == 1 && starts_with(trim(failure.stderr_text), "no pull requests found");
}

namespace {

// The string under `key`, "" when it is missing or no string (null, say).
std::string text_at(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

// One word for a pull request's checks: any failed is "failing", else any
// not finished is "pending", else "passing"; "" for none. The rollup holds
// check runs (status, conclusion) and commit statuses (state).
std::string summarize_checks(const nlohmann::json& rollup) {
  if (!rollup.is_array() || rollup.empty()) return "";
  static const char* const kFailed[] = {"FAILURE", "ERROR", "CANCELLED", "TIMED_OUT", "ACTION_REQUIRED",
                                        "STARTUP_FAILURE"};
  bool pending = false;
  for (const nlohmann::json& check : rollup) {
    if (!check.is_object()) continue;
    std::string verdict = upper_case(text_at(check, "conclusion"));
    if (verdict.empty()) verdict = upper_case(text_at(check, "state"));
    for (const char* failed : kFailed) {
      if (verdict == failed) return "failing";
    }
    std::string status = upper_case(text_at(check, "status"));
    if (status.empty()) status = "COMPLETED";  // a commit status has a state alone
    if (status != "COMPLETED" || verdict == "PENDING" || verdict == "EXPECTED" || verdict.empty()) pending = true;
  }
  return pending ? "pending" : "passing";
}

}  // namespace

std::optional<GhPrSummary> parse_pr_summary(const std::string& text) {
  using nlohmann::json;
  json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return std::nullopt;
  auto number = doc.find("number");
  auto state = doc.find("state");
  if (number == doc.end() || !number->is_number_unsigned() || state == doc.end() || !state->is_string()) {
    return std::nullopt;
  }
  GhPrSummary pr;
  pr.number = number->get<uint64_t>();
  pr.state = upper_case(state->get<std::string>());
  auto draft = doc.find("isDraft");
  pr.is_draft = draft != doc.end() && draft->is_boolean() && draft->get<bool>();
  auto base = doc.find("baseRefName");
  if (base != doc.end() && base->is_string()) pr.base = base->get<std::string>();
  auto url = doc.find("url");
  if (url != doc.end() && url->is_string()) pr.url = url->get<std::string>();
  auto rollup = doc.find("statusCheckRollup");
  if (rollup != doc.end()) pr.checks = summarize_checks(*rollup);
  return pr;
}

Result<std::optional<GhPrSummary>, CommandError> pr_summary_of_branch(const std::string& dir,
                                                                      const std::string& branch) {
  QN_TRY_ASSIGN(std::optional<std::string> text,
                ask(dir, {"pr", "view", branch, "--json", "number,state,isDraft,baseRefName,url,statusCheckRollup"}));
  if (!text) return std::optional<GhPrSummary>();
  return parse_pr_summary(*text);
}

Result<bool, GitError> pr_exists(const std::string& dir) {
  QN_TRY_ASSIGN(CommandOutput out, run_gh(dir, {"pr", "view", "--json", "state", "-q", ".state"}));
  return trimmed_answer(out).has_value();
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

Result<std::optional<GhPr>, CommandError> open_pr_of_branch(const std::string& dir, const std::string& branch) {
  QN_TRY_ASSIGN(std::optional<std::string> listing,
                ask(dir, {"pr", "list", "--head", branch, "--json", "url,state,isDraft,number"}));
  if (!listing) return std::optional<GhPr>();
  for (GhPr& pr : parse_pr_list(*listing)) {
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

Result<std::optional<std::string>, CommandError> pr_state_of_branch(const std::string& dir,
                                                                    const std::string& branch) {
  return state_of(dir, {"pr", "view", branch});
}

Result<std::optional<std::string>, CommandError> pr_state(const std::string& dir, PrRef ref) {
  return state_of(dir, pr_args("view", ref));
}

Result<std::optional<bool>, CommandError> pr_is_draft(const std::string& dir, PrRef ref) {
  QN_TRY_ASSIGN(std::optional<std::string> text, view_field(dir, pr_args("view", ref), "isDraft", ".isDraft"));
  if (!text) return std::optional<bool>();
  return std::optional<bool>(*text == "true");
}

Result<std::optional<uint64_t>, CommandError> current_pr_number(const std::string& dir) {
  QN_TRY_ASSIGN(std::optional<std::string> text, view_field(dir, {"pr", "view"}, "number", ".number"));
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

Status<CommandError> pr_edit_base(const std::string& dir, PrRef ref, const std::string& base) {
  std::vector<std::string> args = pr_args("edit", ref);
  args.insert(args.end(), {"--base", base});
  return change(dir, args, OutputUse::Capture);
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
