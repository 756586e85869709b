// The summarising agent: run in batch mode with no permission to act, its
// standard output is the summary.
#include "agent/summaries.h"

#include "agent/context_window.h"
#include "agent/launch.h"
#include "prompt/gitignore.h"
#include "prompt/summary_cache.h"
#include "text.h"
#include "tokenizer/count.h"

namespace quarnet {

namespace {

CoreError failure(const SummaryTarget& t, const std::string& why) {
  return CoreError(CoreError::Kind::ExecutionFailed, "summary of " + t.path + " (" + t.model + "): " + why);
}

}  // namespace

std::vector<SummaryStatus> summary_status(const std::string& root, const Config& config) {
  const IgnoreRules exclude = IgnoreRules::of_patterns(config.exclude);
  std::optional<std::string> cache = summary_cache_dir(root);
  std::vector<SummaryStatus> out;
  for (const SummaryTarget& t : summary_targets(config)) {
    SummaryInput input = summary_input(root, t, &exclude);
    SummaryStatus s{t.path, t.model, t.tokens, "empty", std::nullopt};
    if (input.files > 0) {
      if (cache) s.summary = cached_summary(*cache, input.key);
      s.state = s.summary ? "fresh" : "stale";
    }
    out.push_back(std::move(s));
  }
  return out;
}

Result<bool, CoreError> refresh_summary(const std::string& root, const Config& config, const std::string& path,
                                        bool force) {
  const IgnoreRules exclude = IgnoreRules::of_patterns(config.exclude);
  std::optional<std::string> cache = summary_cache_dir(root);
  if (!cache) return err(CoreError(CoreError::Kind::Io, "the repository's git folder cannot be found"));
  bool found = false, written = false;
  for (const SummaryTarget& t : summary_targets(config)) {
    if (t.path != path) continue;
    found = true;
    SummaryInput input = summary_input(root, t, &exclude);
    if (input.files == 0) return err(failure(t, "the path stands for no file to summarise"));
    if (!force && cached_summary(*cache, input.key)) continue;
    const uint64_t window = context_window(t.model);
    if (input.prompt.size() > window) {
      // Only a text with more bytes than the window holds can have more tokens.
      uint64_t tokens = count_tokens(input.prompt);
      if (tokens > window) {
        return err(failure(t, "its files are " + std::to_string(tokens) + " tokens, more than the " +
                                  std::to_string(window) + " the model takes in"));
      }
    }
    QN_TRY_ASSIGN(AgentRunResult run, launch_agent(t.model, input.prompt, answer_only_options(root)));
    if (run.exit_code != 0) {
      std::string why = trim(run.stderr_text);
      return err(failure(t, "the agent exited with status " + std::to_string(run.exit_code) +
                                (why.empty() ? "" : ": " + why)));
    }
    std::string summary = trim(run.stdout_text);
    if (summary.empty()) return err(failure(t, "the agent wrote no summary"));
    QN_TRY_STATUS(store_summary(*cache, t, input.key, summary));
    written = true;
  }
  if (!found) return err(CoreError(CoreError::Kind::ExecutionFailed, "no summary of " + path + " is configured"));
  return written;
}

}  // namespace quarnet
