// gather_context: the phases in their fixed order, each timed and reported
// as a debug event under "quarnet_engine::prompt" (dropped unless a log sink
// is installed).
#include "prompt/context.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "log/log.h"
#include "prompt/branch_diff.h"
#include "prompt/budgets.h"
#include "prompt/clipboard.h"
#include "prompt/context_paths.h"
#include "prompt/documents.h"
#include "prompt/explicit_files.h"
#include "prompt/guide.h"
#include "prompt/uncommitted.h"

namespace quarnet {

namespace {

class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  uint64_t elapsed_ms() const {
    auto d = std::chrono::steady_clock::now() - start_;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

// One event at the end of a phase: elapsed_ms, then the phase's own fields.
void phase_done(std::string_view message, const Stopwatch& watch, std::initializer_list<log::Field> more = {}) {
  if (!log::enabled()) return;
  std::vector<log::Field> fields = {{"elapsed_ms", watch.elapsed_ms()}};
  fields.insert(fields.end(), more.begin(), more.end());
  log::emit(log::Event{"quarnet_engine::prompt", log::Level::Debug, message, fields});
}

uint64_t count_of(size_t n) { return static_cast<uint64_t>(n); }

// The request's paths, then its context entries and files expanded; an
// entry that gives no file, or names one that is left out, is noted.
std::vector<ContextFile> gather_files(const ContextRequest& req, const IgnoreRules* exclude, GatherNotes* notes) {
  struct Origin {
    size_t entry;  // into `entries`
    bool named;    // false also for the request's own paths, which get no notes
  };
  std::vector<std::string> paths = req.paths;
  std::vector<Origin> origins(paths.size(), Origin{0, false});
  std::vector<std::string> entries;                   // the context entries, then the files
  std::vector<std::pair<size_t, std::string>> left_out;  // entry, reason
  for (bool confined : {true, false}) {
    const std::vector<std::string>& group = confined ? req.context : req.files;
    const size_t base = entries.size();
    entries.insert(entries.end(), group.begin(), group.end());
    ContextExpansion expanded = expand_context_paths(req.repo_root, group, confined);
    for (ContextPath& p : expanded.files) {
      paths.push_back(std::move(p.path));
      origins.push_back({base + p.entry, p.named});
    }
    for (const ContextExpansion::Empty& e : expanded.empty) left_out.emplace_back(base + e.entry, e.reason);
  }
  std::vector<SkippedPath> skipped;
  std::vector<ContextFile> files = gather_explicit_files(req.repo_root, paths, exclude, &skipped);
  // A folder or glob stands for what passes the rules; only a file named on
  // its own is worth a word.
  for (const SkippedPath& s : skipped) {
    if (origins[s.index].named) left_out.emplace_back(origins[s.index].entry, s.reason);
  }
  std::stable_sort(left_out.begin(), left_out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [entry, reason] : left_out) {
    notes->context.push_back({entries[entry], std::move(reason), entry >= req.context.size()});
  }
  return files;
}

void gather_summaries(const ContextRequest& req, const IgnoreRules* exclude, PromptComponents* c,
                      GatherNotes* notes) {
  if (req.summaries.empty()) return;
  std::optional<std::string> cache = summary_cache_dir(req.repo_root);
  for (const SummaryTarget& target : req.summaries) {
    SummaryInput input = summary_input(req.repo_root, target, exclude);
    std::optional<std::string> text;
    if (input.files > 0 && cache) text = cached_summary(*cache, input.key);
    using State = GatherNotes::SummaryState;
    State state = input.files == 0 ? State::Empty : text ? State::Used : State::Stale;
    notes->summaries.push_back({target.path, state});
    if (text) c->summaries.push_back({target.path, std::move(*text), {}});
  }
}

}  // namespace

std::string_view diff_tier_name(DiffTier tier) {
  switch (tier) {
    case DiffTier::UnifiedDiff: return "UnifiedDiff";
    case DiffTier::StatOnly: return "StatOnly";
    case DiffTier::None: return "None";
  }
  return "None";
}

Result<PromptComponents, CoreError> gather_context(const ContextRequest& req) {
  GatherNotes notes;
  return gather_context(req, &notes);
}

Result<PromptComponents, CoreError> gather_context(const ContextRequest& req, GatherNotes* notes) {
  const Stopwatch total;
  const std::string& root = req.repo_root;
  PromptComponents c;
  const IgnoreRules exclude_rules = IgnoreRules::of_patterns(req.exclude);
  const IgnoreRules* exclude = &exclude_rules;

  {
    Stopwatch watch;
    if (req.step) {
      QN_TRY_ASSIGN(Step step, load_step(root, *req.step, req.skill_sources));
      c.step = std::move(step);
    }
    phase_done("loaded step", watch);
  }

  {
    Stopwatch watch;
    // The step's own directions first, then the caller's; repeats are kept.
    std::vector<std::string> names;
    if (c.step) names = c.step->directions;
    names.insert(names.end(), req.directions.begin(), req.directions.end());
    for (const std::string& name : names) {
      QN_TRY_ASSIGN(Direction d, load_direction(root, name, req.skill_sources));
      c.directions.push_back(std::move(d));
    }
    phase_done("loaded directions", watch, {{"count", count_of(c.directions.size())}});
  }

  {
    Stopwatch watch;
    if (req.qndocs) {
      QN_TRY_STATUS(gather_scratch(root, &c.docs, exclude));
      if (req.wave) QN_TRY_STATUS(gather_wave_roadmap(root, *req.wave, &c.docs, exclude));
      QN_TRY_STATUS(gather_root_docs(root, &c.docs, exclude));
    }
    phase_done("gathered docs", watch, {{"count", count_of(c.docs.size())}});
  }

  {
    Stopwatch watch;
    BranchDiff diff;
    if (req.diff_files || req.diff) {
      // A diff budget below the full diff's own limit lowers that limit, so
      // that the --stat summary takes the place of a diff that cannot fit.
      uint64_t limit = req.budgets.diff ? std::min(req.budgets.diff, kMaxDiffTokens) : kMaxDiffTokens;
      QN_TRY_ASSIGN(diff, gather_branch_diff(root, limit));
    }
    const bool has_diff = diff.text.has_value();
    c.diff = std::move(diff.text);
    c.diff_tokens = diff.tokens;
    if (req.uncommitted) {
      QN_TRY_ASSIGN(c.uncommitted, gather_uncommitted(root));
    }
    phase_done("gathered diff", watch, {{"diff_tier", diff_tier_name(diff.tier)}, {"has_diff", has_diff}});
  }

  {
    Stopwatch watch;
    c.files = gather_files(req, exclude, notes);
    phase_done("gathered explicit files", watch, {{"count", count_of(c.files.size())}});
  }

  {
    Stopwatch watch;
    if (req.clipboard) c.clipboard = read_clipboard();
    phase_done("read clipboard", watch, {{"has_clipboard", c.clipboard.has_value()}});
  }

  if (req.guide) c.guide = std::string(product_guide());

  {
    Stopwatch watch;
    if (req.area) c.area_docs = gather_area_docs(root, *req.area, exclude);
    phase_done("gathered area docs", watch, {{"count", count_of(c.area_docs.size())}});
  }

  gather_summaries(req, exclude, &c, notes);
  keep_within_budgets(&c, req.budgets);

  phase_done("gathered context", total);
  c.repo_root = root;
  c.run_mode = req.run_mode;
  c.wave = req.wave;
  c.message = req.message;
  c.area = req.area;
  return c;
}

}  // namespace quarnet
