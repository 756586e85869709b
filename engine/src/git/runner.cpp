// The git and gh runners: thin wrappers over run_process that never
// interpret output, retry or time out. Every git they start runs with the
// settings the engine relies on pinned, whatever the user's configuration.
#include "git/runner.h"

#include <cstdlib>
#include <utility>

#include "text.h"

namespace quarnet {

namespace {

using Environment = std::vector<std::pair<std::string, std::string>>;

// Settings that would change what the engine reads from git or passes on,
// each held at git's own default.
constexpr std::pair<const char*, const char*> kPinnedSettings[] = {
    {"status.showUntrackedFiles", "normal"},  // a tree with untracked files is not clean
    {"core.quotePath", "false"},              // non-ASCII paths as they are, not octal escapes
    {"color.ui", "false"},                    // no colour escapes in any output
    {"color.diff", "false"},
    {"diff.noprefix", "false"},        // diffs name files a/... and b/...
    {"diff.mnemonicPrefix", "false"},
    {"diff.relative", "false"},        // paths from the top of the worktree
    {"core.safecrlf", "warn"},         // a line-ending conversion does not stop `add`
    {"merge.ff", "true"},              // `merge --squash` is allowed
    {"merge.log", "false"},            // a merge commit has exactly the message given
    {"rebase.autoStash", "false"},     // a rebase of a tree with changes stops
};

// GIT_CONFIG_COUNT entries holding the pinned settings, numbered after the
// entries the environment already has (which keep working). A git that
// started this process with "-c" passes those settings in
// GIT_CONFIG_PARAMETERS, which git reads after the numbered entries: the
// pinned settings are appended there too, so they still come last.
Environment pinned_settings() {
  size_t first = 0;
  if (const char* count = std::getenv("GIT_CONFIG_COUNT")) {
    char* end = nullptr;
    unsigned long long n = std::strtoull(count, &end, 10);
    if (*count != '\0' && *end == '\0' && n < 10000) first = static_cast<size_t>(n);
  }
  Environment env;
  std::string parameters;
  if (const char* p = std::getenv("GIT_CONFIG_PARAMETERS")) parameters = p;
  const bool has_parameters = std::getenv("GIT_CONFIG_PARAMETERS") != nullptr;
  size_t i = first;
  for (const auto& [key, value] : kPinnedSettings) {
    env.emplace_back("GIT_CONFIG_KEY_" + std::to_string(i), key);
    env.emplace_back("GIT_CONFIG_VALUE_" + std::to_string(i), value);
    ++i;
    if (has_parameters) {
      if (!parameters.empty()) parameters += ' ';
      parameters += "'" + std::string(key) + "'='" + value + "'";
    }
  }
  env.emplace_back("GIT_CONFIG_COUNT", std::to_string(i));
  if (has_parameters) env.emplace_back("GIT_CONFIG_PARAMETERS", std::move(parameters));
  return env;
}

Result<CommandOutput, SysError> run_captured(std::vector<std::string> argv, std::string cwd,
                                             Environment env = {}) {
  ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.cwd = std::move(cwd);
  spec.env = std::move(env);
  QN_TRY_ASSIGN(ProcessResult r, run_process(spec));
  return CommandOutput{r.status, std::move(r.out), std::move(r.err)};
}

// git, the words before the caller's arguments, then the arguments. An
// external diff program (diff.external, GIT_EXTERNAL_DIFF, a diff driver's
// command) would replace a diff's text with its own output, and no setting
// turns one off: a diff is asked for with --no-ext-diff.
Result<CommandOutput, GitError> git(std::vector<std::string> argv, const std::vector<std::string>& args,
                                    std::string cwd) {
  argv.insert(argv.begin(), "git");
  argv.insert(argv.end(), args.begin(), args.end());
  size_t subcommand = argv.size() - args.size();
  if (!args.empty() && args[0] == "diff") argv.insert(argv.begin() + subcommand + 1, "--no-ext-diff");
  auto r = run_captured(std::move(argv), std::move(cwd), pinned_settings());
  if (!r.ok()) return err(GitError(r.error()));
  return std::move(r).value();
}

// The child writes to the caller's own standard output and error.
Result<ExitStatus, GitError> run_shown(std::vector<std::string> argv, std::string cwd, Environment env = {}) {
  ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.cwd = std::move(cwd);
  spec.env = std::move(env);
  spec.out = OutputMode::Inherit;
  spec.err = OutputMode::Inherit;
  auto r = run_process(spec);
  if (!r.ok()) return err(GitError(r.error()));
  return r->status;
}

Result<std::string, GitError> checked(Result<CommandOutput, GitError> r, const char* program,
                                      const std::vector<std::string>& args) {
  if (!r.ok()) return err(std::move(r).error());
  if (!r->success()) return err(GitError::command_failed(join_command(program, args), r->stderr_text()));
  return r->stdout_text();
}

}  // namespace

std::string CommandOutput::stdout_text() const { return decode_lossy(stdout_bytes); }
std::string CommandOutput::stderr_text() const { return decode_lossy(stderr_bytes); }

Result<CommandOutput, GitError> run_git(const std::string& dir, const std::vector<std::string>& args) {
  return git({"-C", dir}, args, "");
}

Result<CommandOutput, GitError> run_git_in(const std::string& dir, const std::vector<std::string>& args) {
  return git({}, args, dir);
}

Result<std::string, GitError> run_git_checked(const std::string& dir, const std::vector<std::string>& args) {
  return checked(run_git(dir, args), "git", args);
}

Result<CommandOutput, GitError> run_gh(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"gh"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = run_captured(std::move(argv), dir);
  if (!r.ok()) return err(GitError(r.error()));
  return std::move(r).value();
}

Result<std::string, GitError> run_gh_checked(const std::string& dir, const std::vector<std::string>& args) {
  return checked(run_gh(dir, args), "gh", args);
}

Result<ExitStatus, GitError> run_git_shown(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"git", "-C", dir};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_shown(std::move(argv), "", pinned_settings());
}

Result<ExitStatus, GitError> run_gh_shown(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"gh"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_shown(std::move(argv), dir);
}

std::string CommandError::command_line() const { return join_command(program, args); }

Result<CommandOutput, CommandError> run_command(const PreparedCommand& cmd) {
  std::vector<std::string> argv = {cmd.program};
  argv.insert(argv.end(), cmd.args.begin(), cmd.args.end());
  auto r = run_captured(std::move(argv), cmd.cwd);
  if (!r.ok()) {
    return err(CommandError{cmd.program, cmd.args, "", r.error().text(), std::nullopt});
  }
  if (!r->success()) {
    std::optional<int> code;
    if (!r->status.signaled) code = r->status.code;
    return err(CommandError{cmd.program, cmd.args, trim(r->stderr_text()), "command failed", code});
  }
  return std::move(r).value();
}

}  // namespace quarnet
