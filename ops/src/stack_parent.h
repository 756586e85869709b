// The record of stacked branches: a branch started on another's unmerged
// work remembers that parent, and the parent's tip it started from, in
// branch settings of qn's own (branch.NAME.qnParent, branch.NAME.qnForkPoint
// in the repository's configuration). The branch's upstream stays its own
// remote branch, so gh still finds the branch's own pull request through it.
#pragma once

#include <optional>
#include <string>

#include "ops_error.h"
#include "result.h"

namespace quarnet {

struct StackParent {
  std::string branch;      // the parent branch
  std::string fork_point;  // the parent's tip the branch was last based on; empty when unknown
};

// The recorded parent of `branch`; none when there is none.
Result<std::optional<StackParent>, OpsError> read_parent(const std::string& dir, const std::string& branch);
// Records `parent` (and the commit the branch is based on) for `branch`.
Status<OpsError> record_parent(const std::string& dir, const std::string& branch, const StackParent& parent);
// Forgets the parent of `branch` (it now stands on the default branch).
Status<OpsError> forget_parent(const std::string& dir, const std::string& branch);

}  // namespace quarnet
