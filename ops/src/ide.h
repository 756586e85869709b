// Opening a worktree where the user works on it: the configured editor
// (cursor, on the folder or on the configured workspace file) and terminal
// (warp, a new tab in the folder), each only where it is installed.
#pragma once

#include <string>
#include <vector>

#include "config/config.h"

namespace quarnet {

struct IdeLaunch {
  std::string program;            // "cursor" or "warp"
  std::vector<std::string> argv;  // what is started
  std::string note;               // what the user should know, e.g. a missing workspace file
};

// What opening `worktree` starts under `ide`, for the programs found.
std::vector<IdeLaunch> ide_launches(const IdeConfig& ide, const std::string& worktree);

// Starts each launch of the worktree's configuration, detached: nothing
// waits for the editor. The launches started.
std::vector<IdeLaunch> open_in_ide(const std::string& worktree);

}  // namespace quarnet
