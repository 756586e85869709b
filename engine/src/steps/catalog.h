// The catalogue of every step and direction name a repository can use, each
// with its one-line description and the place its text comes from, resolved
// as the loader resolves it (steps/lookup.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "steps/lookup.h"

namespace quarnet {

struct CatalogEntry {
  std::string name;
  TextLocation where;              // where the lookup finds the name
  std::string description;         // one line; empty when the text has none
  bool overrides_builtin = false;  // a file hides the built-in text of this name
  // Why the text cannot be used as it stands: a read failure, front matter
  // that is not valid YAML, or a repository file that is a link to a place
  // outside the repository (listed, never read).
  std::optional<std::string> problem;
};

// Every name found in the lookup folders (files named NAME.md) and in the
// built-in table, sorted by name, each resolved as the loader resolves it.
// A step's description is its front matter's `description` when that is a
// string, else the first non-blank line of its body without heading marks; a
// direction's is the first non-blank line of its text.
// The skill sources add their names, prefixed (steps/lookup.h).
std::vector<CatalogEntry> list_steps(const std::string& repo_root, const SkillSources& sources = {});
std::vector<CatalogEntry> list_directions(const std::string& repo_root, const SkillSources& sources = {});

}  // namespace quarnet
