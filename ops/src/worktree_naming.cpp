// Worktree folders named ROOT.NAME.
#include "worktree_naming.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "git/queries.h"
#include "text.h"

namespace quarnet {

namespace {

namespace fs = std::filesystem;

fs::path without_trailing_separator(const std::string& path) {
  fs::path p = fs::path(path).lexically_normal();
  if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
  return p;
}

bool same_path(const std::string& a, const std::string& b) {
  auto components = [](const std::string& s) {
    std::vector<std::string> parts;
    for (const auto& part : fs::path(s)) {
      if (!part.empty()) parts.push_back(part.string());
    }
    return parts;
  };
  return components(a) == components(b);
}

}  // namespace

std::optional<std::string> last_component(const std::string& path) {
  std::string name = without_trailing_separator(path).filename().string();
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return std::nullopt;
  return name;
}

std::string sibling_worktree_path(const std::string& root, const std::string& name) {
  std::string folder = last_component(root).value_or("repo") + ".";
  for (char c : name) folder += (c == '/' || c == '\\') ? '-' : c;
  fs::path root_path = without_trailing_separator(root);
  fs::path parent = root_path.has_parent_path() ? root_path.parent_path() : root_path;
  return (parent / folder).string();
}

std::optional<std::string> worktree_name(const std::string& repo) {
  auto root = main_repo_root(repo);
  if (!root.ok() || same_path(repo, *root)) return std::nullopt;
  std::optional<std::string> root_name = last_component(*root);
  std::optional<std::string> name = last_component(repo);
  if (!root_name || !name) return std::nullopt;
  const std::string prefix = *root_name + ".";
  if (!starts_with(*name, prefix) || name->size() == prefix.size()) return std::nullopt;
  return name->substr(prefix.size());
}

}  // namespace quarnet
