// Worktree snapshots through a private index.
#include "snapshot.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "command_report.h"
#include "git/runner.h"
#include "git/worktree_state.h"
#include "text.h"

namespace quarnet {

namespace {

namespace fs = std::filesystem;

Result<std::string, OpsError> checked(const std::string& dir, const std::vector<std::string>& args,
                                      RunOptions options = {}) {
  auto out = run_command(git_request(dir, args, std::move(options)));
  if (!out.ok()) return err(OpsError(git_error(out.error())));
  return out->stdout_text();
}

}  // namespace

PrivateFile::~PrivateFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

void PrivateFile::place(const std::string& git_dir, const char* kind) {
  static std::atomic<unsigned> counter{0};
  path_ = (fs::path(git_dir) / ("qn-" + std::string(kind) + "-" + std::to_string(::getpid()) + "-" +
                                std::to_string(++counter)))
              .string();
}

Status<OpsError> PrivateIndex::copy_from(const std::string& git_dir) {
  place(git_dir, "index");
  std::error_code ec;
  const fs::path index = fs::path(git_dir) / "index";
  if (fs::exists(index, ec)) {
    fs::copy_file(index, path(), fs::copy_options::overwrite_existing, ec);
    if (ec) return err(OpsError::io(SysError{ec.value()}.text()));
  }
  return {};
}

Result<Snapshot, OpsError> read_head(const std::string& dir) {
  Snapshot snapshot;
  QN_TRY_ASSIGN(CommandOutput out, started(run_git(dir, {"rev-parse", "HEAD", "--symbolic-full-name", "HEAD"})));
  std::vector<std::string> lines = split_lines(out.stdout_text());
  std::string ref;
  if (out.success() && lines.size() == 2) {
    snapshot.head = trim(lines[0]);
    ref = trim(lines[1]);
  } else {
    // An unborn branch has no commit yet.
    QN_TRY_ASSIGN(CommandOutput sym, started(run_git(dir, {"symbolic-ref", "-q", "HEAD"})));
    if (sym.success()) ref = trim(sym.stdout_text());
  }
  if (starts_with(ref, "refs/heads/")) snapshot.branch = ref.substr(11);
  return snapshot;
}

Result<std::string, OpsError> files_tree(const std::string& dir, const PrivateIndex& index) {
  QN_TRY_STATUS(checked(dir, {"add", "-A"}, {.env = index.env()}));
  // Ignored files under scratch/ too; there may be no such folder.
  QN_TRY_STATUS(started(run_git(dir, {"add", "-A", "-f", "--", ":/scratch"}, {.env = index.env()})));
  QN_TRY_ASSIGN(std::string tree, checked(dir, {"write-tree"}, {.env = index.env()}));
  return trim(tree);
}

Result<Snapshot, OpsError> take_snapshot(const std::string& dir) {
  QN_TRY_ASSIGN(Snapshot snapshot, read_head(dir));
  QN_TRY_ASSIGN(std::string git_dir, git_dir_of(dir));
  QN_TRY_ASSIGN(CommandOutput index, started(run_git(dir, {"write-tree"})));
  if (index.success()) snapshot.index_tree = trim(index.stdout_text());
  PrivateIndex files;
  QN_TRY_STATUS(files.copy_from(git_dir));
  QN_TRY_ASSIGN(snapshot.files_tree, files_tree(dir, files));
  return snapshot;
}

Result<std::string, OpsError> commit_tree(const std::string& dir, const std::string& tree,
                                          const std::vector<std::string>& parents, const std::string& message) {
  QN_TRY_ASSIGN(std::string git_dir, git_dir_of(dir));
  PrivateFile text;
  text.place(git_dir, "message");
  {
    std::ofstream out(text.path(), std::ios::binary | std::ios::trunc);
    out << message;
    if (!out.flush()) return err(OpsError::io(SysError::last().text()));
  }
  std::vector<std::string> args = {"commit-tree", "--no-gpg-sign", tree};
  for (const std::string& parent : parents) args.insert(args.end(), {"-p", parent});
  args.insert(args.end(), {"-F", text.path()});
  RunOptions options;
  options.env = {{"GIT_AUTHOR_NAME", "qn"}, {"GIT_AUTHOR_EMAIL", "qn@localhost"},
                 {"GIT_COMMITTER_NAME", "qn"}, {"GIT_COMMITTER_EMAIL", "qn@localhost"}};
  QN_TRY_ASSIGN(std::string id, checked(dir, args, std::move(options)));
  return trim(id);
}

Result<std::vector<ChangedPath>, OpsError> changed_paths(const std::string& dir, const std::string& from,
                                                         const std::string& to) {
  QN_TRY_ASSIGN(std::string out, checked(dir, {"diff-tree", "-r", "--name-status", "-z", from, to}));
  // Pairs of a status letter and a path.
  const std::vector<std::string> fields = split_nul(out);
  std::vector<ChangedPath> paths;
  for (size_t i = 0; i + 1 < fields.size(); i += 2) paths.push_back({fields[i + 1], fields[i] == "A"});
  return paths;
}

}  // namespace quarnet
