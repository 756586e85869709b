// The workflows' pull-request primitives: every gh run they make, with what
// is read from it. The pull request concerned is the one gh associates with
// the branch checked out in `dir`, or the one named by number or branch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ops_error.h"
#include "result.h"

namespace quarnet {

struct GhPr {
  std::string url;
  std::string state;
  uint64_t number = 0;
  bool is_draft = false;
};

// The `gh pr list --json url,state,isDraft,number` output; anything but an
// array of well-formed objects is an empty list.
std::vector<GhPr> parse_pr_list(const std::string& json);

bool gh_available();
Result<std::optional<GhPr>, OpsError> find_open_pr(const std::string& dir);
Result<std::optional<std::string>, OpsError> pr_diff(const std::string& dir);
Result<std::string, OpsError> pr_create(const std::string& dir, const std::string& title, const std::string& body,
                                        const std::string& base);
Status<OpsError> pr_edit(const std::string& dir, uint64_t number, const std::string& title, const std::string& body);
Status<OpsError> pr_ready(const std::string& dir, uint64_t number);
Result<std::optional<std::string>, OpsError> pr_state_of(const std::string& dir, const std::string& branch);
Result<std::optional<uint64_t>, OpsError> current_pr_number(const std::string& dir);
Result<std::optional<std::string>, OpsError> pr_state_by_number(const std::string& dir, uint64_t number);
std::optional<std::string> current_pr_url(const std::string& dir);
void mark_current_pr_ready(const std::string& dir);
Status<OpsError> edit_current_pr(const std::string& dir, const std::string& title, const std::string& body);
Status<OpsError> merge_current_pr_auto(const std::string& dir, const std::string& subject, const std::string& body);
// Opens the address with the platform's URL opener; every outcome is ignored.
void open_in_browser(const std::string& url);

}  // namespace quarnet
