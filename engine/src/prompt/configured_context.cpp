// The configuration's context keys applied to a caller's choices.
#include "prompt/configured_context.h"

namespace quarnet {

// Builds a gathering request in two passes: first each followed key copies its configuration value
// over the request's default, then each choice the caller set overwrites that value, so a given
// choice wins and an unfollowed, unchosen key keeps the default. Directions are appended rather
// than replaced: the configured ones (when followed) come first, then the caller's.
ContextRequest configured_context(const Config& config, const ContextChoices& choices, ContextKeys keys) {
  ContextRequest request;
  request.repo_root = choices.repo_root;
  request.step = choices.step;
  if (keys.direction && config.direction) request.directions = *config.direction;
  request.directions.insert(request.directions.end(), choices.directions.begin(), choices.directions.end());
  request.run_mode = choices.run_mode;
  request.wave = choices.wave;
  if (keys.qndocs) request.qndocs = config.qndocs;
  if (keys.diff) {
    request.diff_files = config.diff_files;
    request.diff = config.diff;
  }
  if (keys.area) request.area = config.area;
  if (keys.paste) request.clipboard = config.paste;
  if (keys.context) request.context = config.context;
  if (keys.exclude) request.exclude = config.exclude;
  if (keys.guide) request.guide = config.include_quarnet_doc;
  if (keys.budgets) request.budgets = config.budgets;
  if (keys.summaries) request.summaries = summary_targets(config);
  if (keys.skill_sources) request.skill_sources = config.skill_sources;

  if (choices.qndocs) request.qndocs = *choices.qndocs;
  // One choice drives both diff flags, so choices.diff = false switches off both even when the
  // configuration set them.
  if (choices.diff) request.diff_files = request.diff = *choices.diff;
  if (choices.area) request.area = choices.area;
  if (choices.clipboard) request.clipboard = *choices.clipboard;
  // The configuration's entries stay in request.context, so the caller's files are gathered after
  // them.
  request.files = choices.files;
  request.uncommitted = choices.uncommitted;
  return request;
}

}  // namespace quarnet
