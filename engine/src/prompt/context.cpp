// gather_context: the phases in their fixed order, each timed and reported
// as a debug event under "quarnet_engine::prompt" (dropped unless a log sink
// is installed).
#include "prompt/context.h"

#include <chrono>

#include "log/log.h"
#include "prompt/branch_diff.h"
#include "prompt/clipboard.h"
#include "prompt/documents.h"
#include "prompt/explicit_files.h"
#include "prompt/guide.h"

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
  const Stopwatch total;
  const std::string& root = req.repo_root;
  PromptComponents c;

  {
    Stopwatch watch;
    if (req.step) {
      QN_TRY_ASSIGN(Step step, load_step(root, *req.step));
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
      QN_TRY_ASSIGN(Direction d, load_direction(root, name));
      c.directions.push_back(std::move(d));
    }
    phase_done("loaded directions", watch, {{"count", count_of(c.directions.size())}});
  }

  {
    Stopwatch watch;
    if (req.qndocs) {
      QN_TRY_STATUS(gather_scratch(root, &c.docs));
      if (req.wave) QN_TRY_STATUS(gather_wave_roadmap(root, *req.wave, &c.docs));
      QN_TRY_STATUS(gather_root_docs(root, &c.docs));
    }
    phase_done("gathered docs", watch, {{"count", count_of(c.docs.size())}});
  }

  {
    Stopwatch watch;
    BranchDiff diff;
    if (req.diff_files || req.diff) {
      QN_TRY_ASSIGN(diff, gather_branch_diff(root));
    }
    const bool has_diff = diff.text.has_value();
    c.diff = std::move(diff.text);
    phase_done("gathered diff", watch, {{"diff_tier", diff_tier_name(diff.tier)}, {"has_diff", has_diff}});
  }

  {
    Stopwatch watch;
    c.files = gather_explicit_files(root, req.paths);
    phase_done("gathered explicit files", watch, {{"count", count_of(c.files.size())}});
  }

  {
    Stopwatch watch;
    if (req.clipboard) c.clipboard = read_clipboard();
    phase_done("read clipboard", watch, {{"has_clipboard", c.clipboard.has_value()}});
  }

  c.guide = std::string(product_guide());

  {
    Stopwatch watch;
    if (req.area) c.area_docs = gather_area_docs(root, *req.area);
    phase_done("gathered area docs", watch, {{"count", count_of(c.area_docs.size())}});
  }

  phase_done("gathered context", total);
  c.repo_root = root;
  c.run_mode = req.run_mode;
  c.wave = req.wave;
  c.message = req.message;
  c.area = req.area;
  return c;
}

}  // namespace quarnet
