// Agent-written commit messages and pull-request titles and bodies: the
// prompt around a diff, the agent run, and the extraction of a title and a
// body from whatever the agent answered.
#pragma once

#include <optional>
#include <string>

#include "ops_error.h"
#include "result.h"

namespace quarnet {

struct MessagePayload {
  std::string title;
  std::string body;
};

// The two built-in task texts.
extern const char* const kCommitMessageTask;
extern const char* const kPrMessageTask;

// The diff section (cut when it is too large for a prompt) and the task
// section, joined by a blank line.
std::string build_message_context(const std::optional<std::string>& diff, const std::string& task);
// The title and body in an agent's answer (whole JSON, fenced json, brace
// scan, then the first line and the rest); Parse when nothing is left.
Result<MessagePayload, OpsError> extract_message(const std::string& answer);

Result<MessagePayload, OpsError> generate_message(const std::string& repo, const std::string& context);
Result<MessagePayload, OpsError> generate_commit_message(const std::string& repo);
Result<MessagePayload, OpsError> generate_pr_message(const std::string& repo);
Result<MessagePayload, OpsError> generate_pr_message_for_diff(const std::string& repo,
                                                              const std::optional<std::string>& diff);

}  // namespace quarnet
