// The unfinished operation of a worktree, from its git folder's files.
#include "git/worktree_state.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "git/quoted_path.h"
#include "git/runner.h"
#include "text.h"
#include "text_file.h"

namespace quarnet {

namespace {

namespace fs = std::filesystem;

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// The folder a ".git" file names ("gitdir: PATH", relative to the file's
// folder); empty when it names none.
std::string gitfile_target(const fs::path& file) {
  auto text = read_regular_file(file.string(), 64 * 1024);
  if (!text.ok()) return "";
  const std::vector<std::string> lines = split_lines(*text);
  if (lines.empty()) return "";
  const std::string line = trim(lines.front());
  static constexpr std::string_view kPrefix = "gitdir: ";
  if (!starts_with(line, kPrefix)) return "";
  fs::path target = line.substr(kPrefix.size());
  if (target.is_relative()) target = file.parent_path() / target;
  return target.lexically_normal().string();
}

Result<std::string, GitError> asked_of_git(const std::string& dir) {
  QN_TRY_ASSIGN(std::string out, run_git_checked(dir, {"rev-parse", "--absolute-git-dir"}));
  return trim(out);
}

// The first command of a sequencer's todo list: "revert" or "pick".
Unfinished sequence_kind(const fs::path& git_dir) {
  auto todo = read_regular_file((git_dir / "sequencer" / "todo").string(), 1 << 20);
  if (todo.ok()) {
    for (const std::string& line : split_lines(*todo)) {
      std::string_view word = trim_view(line);
      if (word.empty() || word[0] == '#') continue;
      return starts_with(word, "revert") ? Unfinished::Revert : Unfinished::CherryPick;
    }
  }
  return Unfinished::CherryPick;
}

bool is_unmerged_code(std::string_view xy) {
  if (xy.size() != 2) return false;
  return xy[0] == 'U' || xy[1] == 'U' || xy == "AA" || xy == "DD";
}

}  // namespace

Result<std::string, GitError> git_dir_of(const std::string& dir) {
  if (std::getenv("GIT_DIR")) return asked_of_git(dir);
  std::error_code ec;
  fs::path p = fs::absolute(dir, ec);
  if (ec) return asked_of_git(dir);
  p = p.lexically_normal();
  for (;;) {
    const fs::path dot_git = p / ".git";
    const fs::file_type type = fs::status(dot_git, ec).type();
    if (type == fs::file_type::directory) return dot_git.string();
    if (type == fs::file_type::regular) {
      std::string target = gitfile_target(dot_git);
      if (!target.empty()) return target;
    }
    if (!p.has_relative_path()) break;
    p = p.parent_path();
  }
  return asked_of_git(dir);
}

Unfinished unfinished_operation(const std::string& git_dir) {
  const fs::path g = git_dir;
  if (present(g / "rebase-merge")) return Unfinished::Rebase;
  if (present(g / "rebase-apply")) return present(g / "rebase-apply" / "applying") ? Unfinished::Am : Unfinished::Rebase;
  if (present(g / "MERGE_HEAD")) return Unfinished::Merge;
  if (present(g / "CHERRY_PICK_HEAD")) return Unfinished::CherryPick;
  if (present(g / "REVERT_HEAD")) return Unfinished::Revert;
  if (present(g / "sequencer")) return sequence_kind(g);
  return Unfinished::None;
}

const char* unfinished_name(Unfinished operation) {
  switch (operation) {
    case Unfinished::None: return "nothing";
    case Unfinished::Merge: return "a merge";
    case Unfinished::Rebase: return "a rebase";
    case Unfinished::CherryPick: return "a cherry-pick";
    case Unfinished::Revert: return "a revert";
    case Unfinished::Am: return "a patch series (git am)";
  }
  return "";
}

const char* unfinished_advice(Unfinished operation) {
  switch (operation) {
    case Unfinished::None: return "";
    case Unfinished::Merge: return "finish it with git commit, or git merge --abort";
    case Unfinished::Rebase: return "finish it with git rebase --continue, or git rebase --abort";
    case Unfinished::CherryPick: return "finish it with git cherry-pick --continue, or git cherry-pick --abort";
    case Unfinished::Revert: return "finish it with git revert --continue, or git revert --abort";
    case Unfinished::Am: return "finish it with git am --continue, or git am --abort";
  }
  return "";
}

std::vector<std::string> unmerged_in_status(const std::string& porcelain) {
  std::vector<std::string> paths;
  for (const std::string& line : split_lines(porcelain)) {
    if (line.size() > 3 && is_unmerged_code(std::string_view(line).substr(0, 2))) {
      paths.push_back(unquote_path(std::string_view(line).substr(3)));
    }
  }
  return paths;
}

Result<std::vector<std::string>, GitError> unmerged_paths(const std::string& dir) {
  QN_TRY_ASSIGN(std::string out, run_git_checked(dir, {"diff", "--name-only", "--diff-filter=U"}));
  std::vector<std::string> paths;
  for (const std::string& line : split_lines(out)) {
    if (!is_blank(line)) paths.push_back(unquote_path(line));
  }
  return paths;
}

}  // namespace quarnet
