// The workflows' pull-request primitives through gh.
#include "gh.h"

#include <nlohmann/json.hpp>

#include "git/queries.h"
#include "ops_commands.h"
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
    if (url == item.end() || !url->is_string()) return {};
    if (state == item.end() || !state->is_string()) return {};
    if (number == item.end() || !number->is_number_unsigned()) return {};
    if (draft != item.end() && !draft->is_boolean()) return {};
    GhPr pr;
    pr.url = url->get<std::string>();
    pr.state = state->get<std::string>();
    pr.number = number->get<uint64_t>();
    pr.is_draft = draft != item.end() && draft->get<bool>();
    prs.push_back(std::move(pr));
  }
  return prs;
}

Result<std::optional<GhPr>, OpsError> find_open_pr(const std::string& dir) {
  QN_TRY_ASSIGN(std::optional<std::string> branch, current_branch(dir));
  if (!branch) return err(OpsError::other("not on a branch"));
  QN_TRY_ASSIGN(CommandOutput out,
                ops_gh(dir, {"pr", "list", "--head", *branch, "--json", "url,state,isDraft,number"}));
  if (!out.success()) return std::optional<GhPr>();
  for (GhPr& pr : parse_pr_list(out.stdout_text())) {
    if (is_open_state(pr.state)) return std::optional<GhPr>(std::move(pr));
  }
  return std::optional<GhPr>();
}

}  // namespace quarnet
