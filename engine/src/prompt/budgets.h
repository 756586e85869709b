// Token budgets of the prompt's largest sections: the repository documents
// (docs), the area documents (area) and the changes (diff: the branch diff
// and the uncommitted changes). A section over its budget loses whole pieces,
// the largest first (the fewest pieces that bring it within), and the prompt
// says what was left out.
#pragma once

#include "config/config.h"
#include "prompt/components.h"

namespace quarnet {

// A budget of 0 leaves its section alone. Pieces are counted only when the
// section's bytes exceed its budget (a token is at least one byte), and the
// counts stay with the files (ContextFile::tokens). What is left out is
// recorded in components->omitted.
void keep_within_budgets(PromptComponents* components, const BudgetConfig& budgets);

}  // namespace quarnet
