// Budgets: count what may be over, then drop the largest pieces.
#include "prompt/budgets.h"

#include <algorithm>
#include <numeric>

#include "tokenizer/count.h"

namespace quarnet {

namespace {

// One piece of a section: its size, and what leaving it out means.
struct Piece {
  std::string name;
  uint64_t tokens;
};

// The indexes of the pieces to leave out, largest first (of two the same
// size, the later one), until the rest are within `budget`.
std::vector<size_t> over_budget(const std::vector<Piece>& pieces, uint64_t budget) {
  uint64_t total = 0;
  for (const Piece& p : pieces) total += p.tokens;
  std::vector<size_t> order(pieces.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return pieces[a].tokens != pieces[b].tokens ? pieces[a].tokens > pieces[b].tokens : a > b;
  });
  std::vector<size_t> dropped;
  for (size_t i : order) {
    if (total <= budget) break;
    dropped.push_back(i);
    total -= pieces[i].tokens;
  }
  return dropped;
}

Omission omission(const char* section, uint64_t budget, const std::vector<Piece>& pieces,
                  const std::vector<size_t>& dropped) {
  Omission o{section, budget, {}};
  for (size_t i : dropped) o.left_out.push_back({pieces[i].name, pieces[i].tokens});
  return o;
}

void keep_files(const char* section, uint64_t budget, std::vector<ContextFile>* files,
                std::vector<Omission>* omitted) {
  if (budget == 0) return;
  uint64_t bound = 0;  // at least the tokens: a token is a byte or more, an empty text counts 1
  for (const ContextFile& f : *files) bound += f.content.size() + 1;
  if (bound <= budget) return;
  std::vector<Piece> pieces;
  for (ContextFile& f : *files) {
    if (!f.tokens) f.tokens = count_tokens(f.content);
    pieces.push_back({f.path, *f.tokens});
  }
  std::vector<size_t> dropped = over_budget(pieces, budget);
  if (dropped.empty()) return;
  std::vector<bool> drop(files->size(), false);
  for (size_t i : dropped) drop[i] = true;
  std::vector<ContextFile> kept;
  for (size_t i = 0; i < files->size(); ++i) {
    if (!drop[i]) kept.push_back(std::move((*files)[i]));
  }
  *files = std::move(kept);
  omitted->push_back(omission(section, budget, pieces, dropped));
}

void keep_changes(uint64_t budget, PromptComponents* c) {
  if (budget == 0) return;
  std::optional<std::string>* texts[] = {&c->diff, &c->uncommitted};
  const char* names[] = {"the branch diff", "the uncommitted changes"};
  uint64_t bound = 0;
  for (auto* t : texts) bound += *t ? (*t)->size() + 1 : 0;
  if (bound <= budget) return;
  // The full diff comes counted against its limit; a count made here stays.
  std::optional<uint64_t>* counts[] = {&c->diff_tokens, &c->uncommitted_tokens};
  std::vector<Piece> pieces;
  std::vector<size_t> present;
  for (size_t i = 0; i < 2; ++i) {
    if (!*texts[i]) continue;
    if (!*counts[i]) *counts[i] = count_tokens(**texts[i]);
    pieces.push_back({names[i], **counts[i]});
    present.push_back(i);
  }
  std::vector<size_t> dropped = over_budget(pieces, budget);
  if (dropped.empty()) return;
  for (size_t i : dropped) {
    texts[present[i]]->reset();
    counts[present[i]]->reset();
  }
  c->omitted.push_back(omission("diff", budget, pieces, dropped));
}

}  // namespace

void keep_within_budgets(PromptComponents* c, const BudgetConfig& budgets) {
  keep_files("docs", budgets.docs, &c->docs, &c->omitted);
  keep_files("area", budgets.area, &c->area_docs, &c->omitted);
  keep_changes(budgets.diff, c);
}

}  // namespace quarnet
