// Command-layer pull-request primitives through gh, for the branch checked
// out in the given directory.
#pragma once

#include <string>

#include "error.h"
#include "result.h"

namespace quarnet {

Result<bool, GitError> pr_exists(const std::string& dir);
Result<std::string, GitError> pr_create_draft(const std::string& dir);
Status<GitError> pr_merge_squash_auto(const std::string& dir);

}  // namespace quarnet
