// The editor and terminal launches. cursor takes the folder or the
// workspace file to open as its one argument; warp opens a new tab in a
// folder through its own address scheme (warp://action/new_tab?path=...),
// given to the warp program (warp-terminal as Linux packages name it) or,
// on macOS, to the URL opener when the application is installed but no
// program is on PATH. Every path handed over is absolute, so none reads as
// an option.
#include "ide.h"

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "detached.h"
#include "program_path.h"

namespace quarnet {

namespace {

namespace fs = std::filesystem;

// The path as one query value: every byte but the unreserved ones and "/"
// percent-encoded.
std::string query_value(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::optional<std::vector<std::string>> warp_argv(const std::string& worktree) {
  const std::string address = "warp://action/new_tab?path=" + query_value(worktree);
  for (const char* name : {"warp", "warp-terminal"}) {
    if (auto found = find_program(name)) return std::vector<std::string>{*found, address};
  }
#ifdef __APPLE__
  const char* home = std::getenv("HOME");
  std::error_code ec;
  if (fs::is_directory("/Applications/Warp.app", ec) ||
      (home && *home && fs::is_directory(fs::path(home) / "Applications" / "Warp.app", ec))) {
    return std::vector<std::string>{"open", address};
  }
#endif
  return std::nullopt;
}

// The workspace file: "~/" is the home folder, a relative path is taken
// from the worktree.
fs::path workspace_path(const std::string& workspace, const std::string& worktree) {
  const char* home = std::getenv("HOME");
  if ((workspace == "~" || workspace.rfind("~/", 0) == 0) && home && *home) {
    return fs::path(home) / workspace.substr(workspace.size() > 1 ? 2 : 1);
  }
  fs::path p(workspace);
  return p.is_absolute() ? p : fs::path(worktree) / p;
}

}  // namespace

std::vector<IdeLaunch> ide_launches(const IdeConfig& ide, const std::string& worktree) {
  std::vector<IdeLaunch> launches;
  if (ide.cursor) {
    if (auto cursor = find_program("cursor")) {
      IdeLaunch launch{"cursor", {*cursor, worktree}, ""};
      if (ide.workspace) {
        const fs::path file = workspace_path(*ide.workspace, worktree).lexically_normal();
        std::error_code ec;
        if (fs::is_regular_file(file, ec)) {
          launch.argv[1] = file.string();
        } else {
          launch.note = "workspace " + *ide.workspace + " is no file (" + file.string() + "); cursor opens the folder";
        }
      }
      launches.push_back(std::move(launch));
    }
  }
  if (ide.warp) {
    if (auto warp = warp_argv(worktree)) launches.push_back({"warp", std::move(*warp), ""});
  }
  return launches;
}

std::vector<IdeLaunch> open_in_ide(const std::string& worktree) {
  std::error_code ec;
  fs::path absolute = fs::absolute(worktree, ec);
  if (ec) return {};
  const std::string dir = absolute.lexically_normal().string();
  std::vector<IdeLaunch> started;
  for (IdeLaunch& launch : ide_launches(load_config_or_default(dir).ide, dir)) {
    if (start_detached(launch.argv, dir).ok()) started.push_back(std::move(launch));
  }
  return started;
}

}  // namespace quarnet
