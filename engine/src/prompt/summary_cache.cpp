// The summary cache: one JSON file per summary, named by the key of its input.
#include "prompt/summary_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "digest/sha256.h"
#include "git/runner.h"
#include "prompt/context_paths.h"
#include "prompt/explicit_files.h"
#include "text.h"
#include "text_file.h"

namespace quarnet {

namespace fs = std::filesystem;

namespace {

// Summaries of one path kept side by side (one per worktree state, say).
constexpr size_t kKeptPerPath = 4;

// The requested length is written into the instructions, so it is part of the prompt and so of the
// key: changing it gives a new key and the summary is written again.
std::string instructions(uint64_t tokens) {
  return "Summarise the files below for an AI coding agent that will work in this repository and will read "
         "your summary in place of them. Say what each part is for, how the parts fit together, where the "
         "main types and functions live, and the conventions a change must follow. Keep it within about " +
         std::to_string(tokens) +
         " tokens. Write only the summary, in Markdown: no preamble, and use no tools.";
}

// The key is a hex digest, so the name needs no escaping; entries of every path share one flat
// folder.
std::string entry_file(const std::string& dir, const std::string& key) { return dir + "/" + key + ".json"; }

CoreError io_error(const std::string& what, int error) {
  return CoreError(CoreError::Kind::Io, what + ": " + SysError{error}.text());
}

}  // namespace

// One target per configured summary, in the configuration's order; an entry without its own
// `tokens` takes the global `summary_tokens`.
std::vector<SummaryTarget> summary_targets(const Config& config) {
  std::vector<SummaryTarget> out;
  for (const SummaryConfig& s : config.summaries) out.push_back({s.path, s.model, s.tokens.value_or(config.summary_tokens)});
  return out;
}

// The files counted in `input.files` are exactly those embedded in the prompt, so zero means the
// path named nothing readable and there is nothing to summarise.
SummaryInput summary_input(const std::string& root, const SummaryTarget& target, const IgnoreRules* exclude) {
  ContextExpansion expanded = expand_context_paths(root, {target.path}, /*confined=*/true);
  std::vector<std::string> paths;
  for (const ContextPath& p : expanded.files) paths.push_back(p.path);
  std::vector<ContextFile> files = gather_explicit_files(root, paths, exclude);

  SummaryInput input;
  input.files = files.size();
  std::string& prompt = input.prompt;
  // Each file is wrapped in its own tag naming its path, inside one tag naming the target path.
  prompt = instructions(target.tokens) + "\n\n<qn:files path=\"" + target.path + "\">\n";
  for (const ContextFile& f : files) {
    prompt.append("<qn:file path=\"").append(f.path).append("\">\n").append(f.content).append("\n</qn:file>\n");
  }
  prompt += "</qn:files>";
  // The newlines keep fields from running together: model "a" with tokens 12 and model "a1" with
  // tokens 2 would both hash "a12" without them. Any change to a file, the model or the length
  // gives another key, so an old entry is never looked up again.
  Sha256 key;
  key.update(target.model);
  key.update(std::string_view("\n", 1));
  key.update(std::to_string(target.tokens));
  key.update(std::string_view("\n", 1));
  key.update(prompt);
  input.key = key.hex_digest();
  return input;
}

// Git may print the common dir relative to `root` (".git" from "/r" becomes
// "/r/.git/quarnet/summaries"); it is shared by all worktrees of the repository.
std::optional<std::string> summary_cache_dir(const std::string& root) {
  auto out = run_git(root, {"rev-parse", "--git-common-dir"});
  if (!out.ok() || !out->success()) return std::nullopt;
  std::string dir = trim(out->stdout_text());
  if (dir.empty()) return std::nullopt;
  fs::path p(dir);
  if (p.is_relative()) p = fs::path(root) / p;
  return (p.lexically_normal() / "quarnet" / "summaries").string();
}

// A missing, unreadable or malformed entry is a cache miss, never an error; parsing without
// exceptions yields a non-object on bad JSON.
std::optional<std::string> cached_summary(const std::string& cache_dir, const std::string& key) {
  auto text = read_regular_file(entry_file(cache_dir, key));
  if (!text.ok()) return std::nullopt;
  auto doc = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object() || !doc.contains("summary") || !doc["summary"].is_string()) return std::nullopt;
  return doc["summary"].get<std::string>();
}

Status<CoreError> store_summary(const std::string& cache_dir, const SummaryTarget& target, const std::string& key,
                                const std::string& summary) {
  std::error_code ec;
  fs::create_directories(cache_dir, ec);
  if (ec) return err(io_error(cache_dir, ec.value()));
  nlohmann::json doc = {{"path", target.path}, {"model", target.model}, {"tokens", target.tokens}, {"summary", summary}};
  // Invalid UTF-8 in the summary is replaced rather than making dump throw.
  const std::string text = doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  const std::string file = entry_file(cache_dir, key);
  // The process id keeps two processes storing the same key out of one temporary file; renaming
  // the complete file into place means a reader sees the old entry or the whole new one.
  const std::string partial = file + ".partial." + std::to_string(::getpid());
  int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return err(io_error(partial, errno));
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // Only an interrupted write is retried; on any other failure errno is kept before close and
    // unlink can change it.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int e = errno;
      ::close(fd);
      ::unlink(partial.c_str());
      return err(io_error(partial, e));
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 || ::rename(partial.c_str(), file.c_str()) != 0) {
    int e = errno;
    ::unlink(partial.c_str());
    return err(io_error(file, e));
  }

  // The older summaries of the same path, newest first, beyond the few kept.
  std::vector<std::pair<fs::file_time_type, fs::path>> same_path;
  // A listing error only ends the pruning: the new summary is already stored, so the call still
  // succeeds.
  for (fs::directory_iterator it(cache_dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (it->path().extension() != ".json") continue;
    auto other = read_regular_file(it->path().string());
    if (!other.ok()) continue;
    auto other_doc = nlohmann::json::parse(*other, nullptr, false);
    if (!other_doc.is_object() || other_doc.value("path", std::string()) != target.path) continue;
    std::error_code time_ec;
    // When the time cannot be read the error overload returns the minimum time, so that entry
    // sorts last.
    same_path.emplace_back(fs::last_write_time(it->path(), time_ec), it->path());
  }
  std::sort(same_path.begin(), same_path.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  // With six entries for the path, the two oldest (indices 4 and 5) go; the file just written is
  // skipped even if its time ranks it there.
  for (size_t i = kKeptPerPath; i < same_path.size(); ++i) {
    if (same_path[i].second.string() != file) fs::remove(same_path[i].second, ec);
  }
  return {};
}

}  // namespace quarnet
