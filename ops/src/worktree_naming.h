// How linked worktrees are named after the main one: the worktree NAME of
// the main worktree ROOT lives in the folder ROOT.NAME beside it.
#pragma once

#include <optional>
#include <string>

namespace quarnet {

// The last component of a path, trailing separators ignored; none for the
// root, "." and "..", and for a component that is not valid UTF-8.
std::optional<std::string> last_component(const std::string& path);

// ROOT.NAME beside `root` ("repo" standing in for a root without a usable
// last component), with every "/" and "\" in `name` turned into "-".
std::string sibling_worktree_path(const std::string& root, const std::string& name);

// NAME for a linked worktree in a folder named ROOT.NAME beside the main
// worktree ROOT; none otherwise.
std::optional<std::string> worktree_name(const std::string& repo);

}  // namespace quarnet
