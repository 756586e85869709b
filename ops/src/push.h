// Publishing the current branch under its own name on its remote: a branch
// with an upstream is pushed plainly; one without is pushed to origin with
// its upstream set.
//
// A plain push that the remote refuses because its branch has moved on (the
// branch was rewritten, say by a rebase) is tried once more, with a lease
// on what this clone last saw of the remote branch and only if that has
// been part of the branch here (--force-if-includes): a remote commit that
// was fetched but never integrated is not overwritten. Any other refusal
// (a hook's, say) is returned as it is, and the default branch is never
// forced.
#pragma once

#include <string>

#include "journal.h"
#include "ops_error.h"
#include "result.h"

namespace quarnet {

Status<OpsError> push_branch(const std::string& repo, Journal& journal = Journal::none());

}  // namespace quarnet
