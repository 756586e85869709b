// The diff phase of context gathering: git with the root as its working
// directory, output captured and decoded with invalid bytes replaced.
#include "prompt/branch_diff.h"

#include <cctype>
#include <vector>

#include "git/queries.h"
#include "process.h"
#include "text.h"
#include "tokenizer/count.h"

namespace quarnet {

namespace {

struct GitRun {
  bool success = false;
  std::string out;  // decoded standard output
};

Result<GitRun, CoreError> git_in(const std::string& root, std::vector<std::string> args) {
  ProcessSpec spec;
  spec.argv = {"git"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.cwd = root;
  auto r = run_process(spec);
  if (!r.ok()) return err(CoreError(r.error()));
  return GitRun{r->status.success(), decode_lossy(r->out)};
}

bool parse_unsigned(std::string_view word, uint64_t* value) {
  if (word.empty()) return false;
  uint64_t v = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *value = v;
  return true;
}

}  // namespace

uint64_t shortstat_lines(const std::string& shortstat) {
  uint64_t total = 0;
  bool first = true;
  size_t i = 0, n = shortstat.size();
  while (i < n) {
    while (i < n && std::isspace(static_cast<unsigned char>(shortstat[i]))) ++i;
    size_t start = i;
    while (i < n && !std::isspace(static_cast<unsigned char>(shortstat[i]))) ++i;
    uint64_t v;
    if (i > start && parse_unsigned(std::string_view(shortstat).substr(start, i - start), &v)) {
      if (!first) total = v > UINT64_MAX - total ? UINT64_MAX : total + v;
      first = false;
    }
  }
  return total;
}

Result<BranchDiff, CoreError> gather_branch_diff(const std::string& root) {
  QN_TRY_ASSIGN(GitRun branch, git_in(root, {"branch", "--show-current"}));
  std::string name = trim(branch.out);
  if (name.empty() || name == "main") return BranchDiff{};

  auto base = default_branch(root);
  std::string range = "origin/" + (base.ok() ? base.value() : std::string("main")) + "...HEAD";

  QN_TRY_ASSIGN(GitRun names, git_in(root, {"diff", "--name-only", range}));
  if (!names.success) return BranchDiff{};
  uint64_t files = 0;
  for (const std::string& line : split_lines(names.out)) files += is_blank(line) ? 0 : 1;
  if (files == 0) return BranchDiff{};

  QN_TRY_ASSIGN(GitRun shortstat, git_in(root, {"diff", "--shortstat", range}));
  uint64_t lines = shortstat_lines(shortstat.success ? shortstat.out : std::string());

  QN_TRY_ASSIGN(GitRun stat, git_in(root, {"diff", "--stat", range}));
  std::string stat_text = stat.success ? std::move(stat.out) : std::string();

  if (files <= kMaxDiffFiles && lines <= kMaxDiffLines) {
    QN_TRY_ASSIGN(GitRun full, git_in(root, {"diff", range}));
    if (full.success && !is_blank(full.out) && count_tokens(full.out) < kMaxDiffTokens) {
      return BranchDiff{DiffTier::UnifiedDiff, std::move(full.out)};
    }
  }
  if (!is_blank(stat_text)) return BranchDiff{DiffTier::StatOnly, std::move(stat_text)};
  return BranchDiff{};
}

}  // namespace quarnet
