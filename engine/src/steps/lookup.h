// Where step and direction names resolve: the candidate files in lookup
// order, then the built-in tables. load_step and load_direction resolve
// through these, and so does every other reader of a name (the catalogue,
// showing a text), so all of them agree on which text a name means.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "error.h"
#include "result.h"

namespace quarnet {

// The places a text can come from, in lookup order.
enum class TextOrigin {
  RepoSteps,       // <repo>/.qn/steps
  RepoCommands,    // <repo>/.claude/commands
  HomeSteps,       // <home>/.qn/steps
  HomeCommands,    // <home>/.claude/commands
  RepoDirections,  // <repo>/.qn/directions
  SkillSource,     // a skill source of the configuration: <path>/steps, <path>/directions
  Builtin,         // the built-in tables
};

// The configuration's skill sources, searched after the folders above and
// before the built-in tables by the callers that pass them (the qn command);
// the public loaders search none.
using SkillSources = std::vector<SkillSourceConfig>;

// "repository", "home", "skill source" or "built-in".
const char* origin_place(TextOrigin origin);

// Where a name resolves: the file's path, or "builtin:" + name and the
// built-in text (which lives for the whole process).
struct TextLocation {
  TextOrigin origin;
  std::string path;
  std::string_view builtin_text;
  std::string source;  // SkillSource: the source's name
};

// A folder searched for NAME.md files, in lookup order. A skill source's
// folder holds PREFIX + NAME as NAME.md.
struct LookupFolder {
  TextOrigin origin;
  std::string path;
  std::string prefix;
  std::string source;  // SkillSource: the source's name
};

// <repo>/.qn/steps, <repo>/.claude/commands, then the same two folders of
// the home directory (left out when there is no home directory), then the
// steps/ folder of each skill source. A source's path is taken against the
// repository root, "~/" against the home directory.
std::vector<LookupFolder> step_folders(const std::string& repo_root, const SkillSources& sources = {});
// <repo>/.qn/directions, then the directions/ folder of each skill source.
std::vector<LookupFolder> direction_folders(const std::string& repo_root, const SkillSources& sources = {});

// The first candidate of the lookup that exists (anything that can be
// stat'ed counts), else the built-in text; nullopt when there is neither.
std::optional<TextLocation> locate_step(const std::string& repo_root, const std::string& name,
                                        const SkillSources& sources = {});
std::optional<TextLocation> locate_direction(const std::string& repo_root, const std::string& name,
                                             const SkillSources& sources = {});

// The whole text at a location (a file read as UTF-8, or the built-in
// text); LoadError::Io when the file cannot be read.
Result<std::string, LoadError> read_location(const TextLocation& where);

// A name resolved to its text, front matter included.
struct ResolvedText {
  std::string name;
  TextLocation where;
  std::string text;
};

// StepNotFound / DirectionNotFound when the name resolves nowhere.
Result<ResolvedText, LoadError> resolve_step_text(const std::string& repo_root, const std::string& name,
                                                  const SkillSources& sources = {});
Result<ResolvedText, LoadError> resolve_direction_text(const std::string& repo_root, const std::string& name,
                                                       const SkillSources& sources = {});

}  // namespace quarnet
