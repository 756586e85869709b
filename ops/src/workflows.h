// The branch workflows: publish a pull request, land a branch, move on to
// the next branch, abandon a branch.
#pragma once

#include <optional>
#include <string>

#include "ops_error.h"
#include "result.h"

namespace quarnet {

struct PrResult {
  std::string url;
  bool created = false;
  bool updated = false;
};

struct LandOptions {
  std::optional<std::string> worktree;
  bool strict = false;
  bool local = false;
  bool create_pr = false;
  bool lint = true;
};

struct OpsLandResult {
  bool merged = true;
};

struct NextOptions {
  bool block = false;
  bool create_pr = false;
  bool rebase = true;
  std::optional<std::string> wave_name;
};

struct AbandonOptions {
  std::optional<std::string> branch;
  bool force = false;
};

Result<PrResult, OpsError> create_or_update_pr(const std::string& repo, bool refresh, bool lint);
Result<OpsLandResult, OpsError> land_branch(const std::string& repo, const LandOptions& options);
Result<std::string, OpsError> next_branch(const std::string& repo, const NextOptions& options);
Status<OpsError> abandon_branch(const std::string& repo, const AbandonOptions& options);

}  // namespace quarnet
