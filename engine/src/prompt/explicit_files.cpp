// The explicit-files phase of context gathering.
#include "prompt/explicit_files.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <set>

#include "prompt/gitignore.h"
#include "text.h"
#include "text_file.h"

namespace quarnet {

namespace fs = std::filesystem;

namespace {

// Matched against the file name alone and exactly, so a lock file is skipped at any depth, inside
// the root or outside it.
const char* const kLockFiles[] = {"uv.lock",      "yarn.lock",     "Cargo.lock",     "poetry.lock",
                                  "Gemfile.lock", "composer.lock", "pnpm-lock.yaml", "package-lock.json"};

// stat follows links, so a link whose target is gone counts as missing and is reported as "not
// found".
bool path_exists(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

bool is_regular(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The file to read for `text`, or nothing when neither form exists.
std::optional<fs::path> resolve(const fs::path& root, const std::string& text) {
  // An absolute path is taken as it is; for "./src/a.h", root/"./src/a.h" is tried first and then
  // root/"src/a.h".
  fs::path candidate = fs::path(text).is_absolute() ? fs::path(text) : root / text;
  if (path_exists(candidate)) return candidate;
  if (starts_with(text, "./")) {
    candidate = root / text.substr(2);
    if (path_exists(candidate)) return candidate;
  }
  return std::nullopt;
}

// `path` relative to `root` when it lies under it (compared lexically, "."
// and ".." resolved), else nothing.
std::optional<std::string> relative_to(const fs::path& root, const fs::path& path) {
  // The comparison is lexical only: links are not resolved, so a link under the root that points
  // elsewhere still gets a relative label. For root "/r" and path "/r/a/b" the result is "a/b".
  fs::path r = root.lexically_normal();
  fs::path p = path.lexically_normal();
  auto ri = r.begin(), pi = p.begin();
  for (; ri != r.end(); ++ri) {
    if (ri->empty()) continue;  // the trailing "" of "root/"
    if (pi == p.end() || *pi != *ri) return std::nullopt;
    ++pi;
  }
  fs::path rel;
  for (; pi != p.end(); ++pi) rel /= *pi;
  // The root itself gives nothing, so it falls back to its absolute label.
  if (rel.empty()) return std::nullopt;
  return rel.generic_string();
}

// Whole components are compared, so "a/.qn/b" matches while ".qnx/b" does not.
bool has_qn_component(const std::string& path) {
  for (const auto& part : fs::path(path)) {
    if (part == ".qn") return true;
  }
  return false;
}

bool is_lock_file(const fs::path& p) {
  std::string name = p.filename().string();
  for (const char* lock : kLockFiles) {
    if (name == lock) return true;
  }
  return false;
}

}  // namespace

std::vector<ContextFile> gather_explicit_files(const std::string& root, const std::vector<std::string>& paths,
                                               const IgnoreRules* exclude, std::vector<SkippedPath>* skipped) {
  std::vector<ContextFile> out;
  if (paths.empty()) return out;
  const fs::path root_path(root);
  // Read once; missing or unreadable means nothing is ignored.
  auto ignore_file = read_regular_file((root_path / ".gitignore").string());
  // Only the root's .gitignore is parsed here, once for all the paths.
  IgnoreRules rules = IgnoreRules::parse(ignore_file.ok() ? *ignore_file : std::string());
  std::set<std::string> seen;

  // `i` is what SkippedPath::index reports, so skips map back to the caller's entries.
  for (size_t i = 0; i < paths.size(); ++i) {
    auto skip = [&](const char* reason) {
      if (skipped) skipped->push_back({i, reason});
    };
    std::optional<fs::path> file = resolve(root_path, paths[i]);
    if (!file) {
      skip("not found");
      continue;
    }
    if (!is_regular(*file)) {
      skip("not a regular file");
      continue;
    }
    std::optional<std::string> rel = relative_to(root_path, *file);
    // The label is also what .qn and the ignore rules are checked against:
    // the parts of the path inside the repository.
    std::string label = rel ? *rel : file->lexically_normal().string();
    if (has_qn_component(label)) {
      skip("under .qn");
      continue;
    }
    if (is_lock_file(*file)) {
      skip("a lock file");
      continue;
    }
    // Both ignore rules and `exclude` apply only to paths inside the root; a file outside it
    // passes these checks.
    if (rel && rules.is_ignored(*rel, false)) {
      skip("ignored by .gitignore");
      continue;
    }
    if (rel && exclude && exclude->is_ignored(*rel, false)) {
      skip("excluded");
      continue;
    }
    auto bytes = read_regular_file(file->string());
    if (!bytes.ok()) {
      skip("unreadable");
      continue;
    }
    // A file holding a zero byte is reported as "binary" rather than "not UTF-8 text", since this
    // check runs first.
    if (bytes->find('\0') != std::string::npos) {
      skip("binary");
      continue;
    }
    if (!is_valid_utf8(*bytes)) {
      skip("not UTF-8 text");
      continue;
    }
    // Duplicates are found by label after every check, so "a.txt", "./a.txt" and its absolute form
    // keep one entry and record no skip.
    if (!seen.insert(label).second) continue;
    out.push_back({std::move(label), std::move(*bytes), {}});
  }
  return out;
}

}  // namespace quarnet
