// The diff phase of context gathering: git through the command layer's
// runner, started in the root, output decoded with invalid bytes replaced.
#include "prompt/branch_diff.h"

#include <cctype>
#include <vector>

#include "git/queries.h"
#include "git/runner.h"
#include "text.h"
#include "tokenizer/count.h"

namespace quarnet {

namespace {

struct GitRun {
  bool success = false;
  std::string out;  // decoded standard output
};

// A git that cannot be started (the runner's only error) ends gathering.
CoreError io_error(const GitError& e) { return CoreError(CoreError::Kind::Io, e.io_text); }

Result<GitRun, CoreError> git_in(const std::string& root, const std::vector<std::string>& args) {
  auto r = run_git(root, args, {.directory = DirectoryUse::WorkingDirectory});
  if (!r.ok()) return err(io_error(r.error()));
  return GitRun{r->success(), r->stdout_text()};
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

Result<BranchDiff, CoreError> gather_branch_diff(const std::string& root, uint64_t max_tokens) {
  QN_TRY_ASSIGN(GitRun branch, git_in(root, {"branch", "--show-current"}));
  std::string name = trim(branch.out);
  if (name.empty() || name == "main") return BranchDiff{};

  // The default-branch query answers "main" itself when there is no
  // origin/HEAD; it fails only when git cannot be started.
  auto base = default_branch(root);
  if (!base.ok()) return err(io_error(base.error()));
  std::string range = "origin/" + base.value() + "...HEAD";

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
    if (full.success && !is_blank(full.out)) {
      // Counting stops once the limit is reached; below it, the count is exact.
      const uint64_t tokens = count_tokens_up_to(full.out, max_tokens);
      if (tokens < max_tokens) return BranchDiff{DiffTier::UnifiedDiff, std::move(full.out), tokens};
    }
  }
  if (!is_blank(stat_text)) return BranchDiff{DiffTier::StatOnly, std::move(stat_text)};
  return BranchDiff{};
}

}  // namespace quarnet
