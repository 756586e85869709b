// Rebase with one agent repair of the conflicts, then a second and last
// rebase, and an optional push.
#pragma once

#include <string>

#include "ops_error.h"
#include "result.h"

namespace quarnet {

Result<bool, OpsError> rebase_with_recovery(const std::string& repo, const std::string& onto, bool push);

}  // namespace quarnet
