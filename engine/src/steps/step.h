// Steps (the task half of a prompt) and directions (the perspective half):
// named Markdown texts looked up in the repository, the home directory and
// the built-in tables.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "error.h"
#include "result.h"

namespace quarnet {

struct Step {
  std::string name;                     // exactly as requested
  std::vector<std::string> directions;  // from the front matter
  std::optional<std::string> model;     // front matter `model`, when a string
  std::optional<std::string> content;   // the text without its front matter
  std::optional<bool> interactive;      // front matter `interactive`, when a boolean
  std::string path;                     // where the text came from: the file, or "builtin:" + name
};

struct Direction {
  std::string name;     // exactly as requested
  std::string content;  // the whole text, never parsed
  std::string path;     // the file's path, or "builtin:" + name
};

// What a step text's front matter says, and the text after it.
struct FrontMatter {
  std::vector<std::string> directions;
  std::optional<std::string> model;
  std::optional<bool> interactive;
  std::optional<std::string> description;  // `description`, when a string (for listings only)
  std::string body;
};

// Splits a "---" front matter block off the text and reads its `directions`
// (or `direction`), `model`, `interactive` and `description` keys. Text without a complete
// block is all body. Front matter that is not valid YAML is
// LoadError::InvalidStep carrying the YAML reader's message.
Result<FrontMatter, LoadError> parse_front_matter(std::string_view text);

// The first of <repo>/.qn/steps/<name>.md, <repo>/.claude/commands/<name>.md,
// <home>/.qn/steps/<name>.md and <home>/.claude/commands/<name>.md that
// exists, else the built-in step; StepNotFound when there is none. A
// candidate that exists but cannot be read is LoadError::Io, with no
// fallback to later candidates.
// The skill sources (steps/lookup.h) are searched after the home folders.
Result<Step, LoadError> load_step(const std::string& repo_root, const std::string& name,
                                  const std::vector<SkillSourceConfig>& sources = {});

// <repo>/.qn/directions/<name>.md when it exists, else the built-in
// direction; DirectionNotFound when there is none.
Result<Direction, LoadError> load_direction(const std::string& repo_root, const std::string& name,
                                            const std::vector<SkillSourceConfig>& sources = {});

}  // namespace quarnet
