// The repository's own tree: whether a path, links resolved, lies inside it.
// What a repository names by itself (documents found by listing its folders,
// the files of its configuration's `context` and `summaries`) is read only
// from inside it, so a cloned repository cannot send the agent a file of the
// machine's through a link or a path.
#pragma once

#include <filesystem>
#include <string>

namespace quarnet {

class RepositoryTree {
 public:
  explicit RepositoryTree(const std::string& root);

  // False also when the path does not exist or the root cannot be resolved.
  bool contains(const std::filesystem::path& path) const;

 private:
  std::filesystem::path root_;  // canonical; empty when it cannot be resolved
};

}  // namespace quarnet
