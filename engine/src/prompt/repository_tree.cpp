// Containment by canonical paths, compared component by component.
#include "prompt/repository_tree.h"

#include <algorithm>

namespace quarnet {

namespace fs = std::filesystem;

RepositoryTree::RepositoryTree(const std::string& root) {
  std::error_code ec;
  // When the root cannot be resolved, root_ is left empty, so contains answers false for every
  // path.
  root_ = fs::canonical(root, ec);
  if (ec) root_.clear();
}

bool RepositoryTree::contains(const fs::path& path) const {
  if (root_.empty()) return false;
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  if (ec) return false;
  // Whole components are compared, so a root of /a/b does not contain /a/bc, while the root itself
  // counts as contained.
  auto [r, q] = std::mismatch(root_.begin(), root_.end(), real.begin(), real.end());
  return r == root_.end();
}

}  // namespace quarnet
