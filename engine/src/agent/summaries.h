// Writing the configuration's summaries: each entry's path summarised by its
// model, an agent that answers in text only, and kept in the summary cache
// (prompt/summary_cache.h) under the key of what it was given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "error.h"
#include "result.h"

namespace quarnet {

struct SummaryStatus {
  std::string path;
  std::string model;
  uint64_t tokens = 0;  // the length asked for
  // "fresh": the cache holds a summary of the path as it is; "stale": it
  // holds none (never written, or the files changed since); "empty": the
  // path stands for no file to summarise.
  std::string state;
  std::optional<std::string> summary;  // the fresh summary
};

// Every entry of the configuration's `summaries`, in order.
std::vector<SummaryStatus> summary_status(const std::string& root, const Config& config);

// Summarises anew every entry of `path` (as the configuration writes it)
// whose summary is stale, or every one with `force`; true when one was
// written. Fails when no entry has that path, when the files are more than
// the model takes in, or when the agent fails or writes nothing; the
// summaries already written stay.
Result<bool, CoreError> refresh_summary(const std::string& root, const Config& config, const std::string& path,
                                        bool force);

}  // namespace quarnet
