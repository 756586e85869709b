// Rebase with one agent repair of the conflicts, then a second and last
// rebase, and an optional push.
#pragma once

#include <optional>
#include <string>

#include "journal.h"
#include "ops_error.h"
#include "result.h"

namespace quarnet {

// Refuses to start amid an unfinished operation (guards.h). A rebase the
// agent starts and leaves unfinished stays in progress, with what it
// resolved, and the call fails saying how to finish it.
Result<bool, OpsError> rebase_with_recovery(const std::string& repo, const std::string& onto, bool push,
                                            Journal& journal = Journal::none());
// The same, replaying only the commits after `base_commit` (when given)
// onto `onto`.
Result<bool, OpsError> rebase_onto_with_recovery(const std::string& repo, const std::string& onto,
                                                 const std::optional<std::string>& base_commit, bool push,
                                                 Journal& journal = Journal::none());

}  // namespace quarnet
