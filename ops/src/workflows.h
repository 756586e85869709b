// The branch workflows: publish a pull request, land a branch, move on to
// the next branch, abandon a branch.
#pragma once

#include "abandon.h"
#include "create_pr.h"
#include "land.h"
#include "next_branch.h"
