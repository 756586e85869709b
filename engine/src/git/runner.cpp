// The runners: one spawn over run_process that never interprets output,
// retries or times out, and the fronts that read its outcome. Every git
// started here runs with the settings the engine relies on pinned, whatever
// the user's configuration.
#include "git/runner.h"

#include <cerrno>
#include <cstddef>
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
Environment pinned_settings(const Environment& extra) {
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
  auto pin = [&](const std::string& key, const std::string& value) {
    env.emplace_back("GIT_CONFIG_KEY_" + std::to_string(i), key);
    env.emplace_back("GIT_CONFIG_VALUE_" + std::to_string(i), value);
    ++i;
    if (has_parameters) {
      if (!parameters.empty()) parameters += ' ';
      parameters.append("'").append(key).append("'='").append(value).append("'");
    }
  };
  for (const auto& [key, value] : kPinnedSettings) pin(key, value);
  for (const auto& [key, value] : extra) pin(key, value);
  env.emplace_back("GIT_CONFIG_COUNT", std::to_string(i));
  if (has_parameters) env.emplace_back("GIT_CONFIG_PARAMETERS", std::move(parameters));
  return env;
}

// git, "-C dir" when asked, then the arguments. An external diff program
// (diff.external, GIT_EXTERNAL_DIFF, a diff driver's command) would replace
// a diff's text with its own output, and no setting turns one off: a diff is
// asked for with --no-ext-diff.
std::vector<std::string> argv_of(const CommandRequest& request) {
  std::vector<std::string> argv = {request.program};
  const bool git = request.program == "git";
  if (request.directory == DirectoryUse::Option) argv.insert(argv.end(), {"-C", request.dir});
  argv.insert(argv.end(), request.args.begin(), request.args.end());
  if (git && !request.args.empty() && request.args[0] == "diff") {
    argv.insert(argv.end() - static_cast<std::ptrdiff_t>(request.args.size()) + 1, "--no-ext-diff");
  }
  return argv;
}

OutputMode mode_of(OutputUse use) {
  switch (use) {
    case OutputUse::Capture: return OutputMode::Capture;
    case OutputUse::Show: return OutputMode::ParentStderr;
    case OutputUse::Discard: return OutputMode::Null;
  }
  return OutputMode::Capture;
}

// Runs the request; fails only when the child cannot be run or waited for.
Result<CommandOutput, CommandError> spawn(const CommandRequest& request) {
  ProcessSpec spec;
  spec.argv = argv_of(request);
  if (request.directory == DirectoryUse::WorkingDirectory) spec.cwd = request.dir;
  if (request.program == "git") spec.env = pinned_settings(request.settings);
  spec.env.insert(spec.env.end(), request.env.begin(), request.env.end());
  spec.out = mode_of(request.output);
  spec.err = mode_of(request.output);
  if (request.input) {
    spec.in = InputMode::Feed;
    spec.input = *request.input;
  }
  auto r = run_process(spec);
  if (!r.ok()) return err(CommandError{request.program, request.args, std::nullopt, "", r.error()});
  return CommandOutput{r->status, std::move(r->out), std::move(r->err)};
}

Result<CommandOutput, GitError> answer(const CommandRequest& request) {
  auto r = spawn(request);
  if (!r.ok()) return err(git_error(r.error()));
  return std::move(r).value();
}

Result<std::string, GitError> checked(const CommandRequest& request) {
  auto r = run_command(request);
  if (!r.ok()) return err(git_error(r.error()));
  return r->stdout_text();
}

}  // namespace

std::string CommandOutput::stdout_text() const { return decode_lossy(stdout_bytes); }
std::string CommandOutput::stderr_text() const { return decode_lossy(stderr_bytes); }

std::optional<int> CommandError::exit_code() const {
  if (!status || status->signaled) return std::nullopt;
  return status->code;
}

std::string CommandError::command_line() const { return join_command(program, args); }

std::string CommandError::reason() const {
  if (system_error) return system_error->text();
  return trim(stderr_text);
}

GitError git_error(const CommandError& e) {
  if (e.system_error) {
    GitError io(*e.system_error);
    if (e.system_error->code == ENOENT) io.missing_program = e.program;
    return io;
  }
  return GitError::command_failed(e.command_line(), e.stderr_text);
}

CommandRequest git_request(const std::string& dir, const std::vector<std::string>& args, RunOptions options) {
  return CommandRequest{"git",          args, dir, options.directory, options.output, std::move(options.env),
                        std::move(options.settings)};
}

CommandRequest gh_request(const std::string& dir, const std::vector<std::string>& args, RunOptions options) {
  return CommandRequest{"gh", args, dir, DirectoryUse::WorkingDirectory, options.output, std::move(options.env), {}};
}

Result<CommandOutput, GitError> run_git(const std::string& dir, const std::vector<std::string>& args,
                                        RunOptions options) {
  return answer(git_request(dir, args, options));
}

Result<std::string, GitError> run_git_checked(const std::string& dir, const std::vector<std::string>& args,
                                              RunOptions options) {
  return checked(git_request(dir, args, std::move(options)));
}

Result<CommandOutput, GitError> run_gh(const std::string& dir, const std::vector<std::string>& args,
                                       RunOptions options) {
  return answer(gh_request(dir, args, options));
}

Result<std::string, GitError> run_gh_checked(const std::string& dir, const std::vector<std::string>& args) {
  return checked(gh_request(dir, args));
}

Result<CommandOutput, CommandError> run_command(const CommandRequest& request) {
  QN_TRY_ASSIGN(CommandOutput out, spawn(request));
  if (out.success()) return out;
  return err(CommandError{request.program, request.args, out.status, out.stderr_text(), std::nullopt});
}

}  // namespace quarnet
