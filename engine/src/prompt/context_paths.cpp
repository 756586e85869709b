// Expanding context entries: folders and globs through the files git tracks.
#include "prompt/context_paths.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "git/tracked_files.h"
#include "prompt/gitignore.h"
#include "prompt/repository_tree.h"
#include "text.h"

namespace quarnet {

namespace fs = std::filesystem;

namespace {

bool is_folder(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A glob as git matches a path relative to the root: no "./" or "/" in front.
std::string root_relative(std::string pattern) {
  for (;;) {
    if (starts_with(pattern, "./")) {
      pattern.erase(0, 2);
    } else if (starts_with(pattern, "/")) {
      pattern.erase(0, 1);
    } else {
      return pattern;
    }
  }
}

}  // namespace

bool is_glob(const std::string& entry) { return entry.find_first_of("*?[") != std::string::npos; }

ContextExpansion expand_context_paths(const std::string& root, const std::vector<std::string>& entries,
                                      bool confined) {
  ContextExpansion out;
  std::optional<std::vector<std::string>> tracked;  // of the whole repository, listed once for the globs
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string& entry = entries[i];
    const fs::path full = fs::path(entry).is_absolute() ? fs::path(entry) : fs::path(root) / entry;
    if (entry.empty() || entry.find('\0') != std::string::npos) {
      out.empty.push_back({i, "not a path"});
    } else if (is_glob(entry)) {
      if (!tracked) {
        auto listed = tracked_files(root);
        tracked = listed.ok() ? std::move(listed).value() : std::vector<std::string>();
      }
      const std::string pattern = root_relative(entry);
      size_t before = out.files.size();
      for (const std::string& path : *tracked) {
        if (wildmatch(pattern, path, true)) out.files.push_back({path, i, false});
      }
      if (out.files.size() == before) out.empty.push_back({i, "matches no file git tracks"});
    } else if (is_folder(full)) {
      // git takes the folder as the value of -C; "./" keeps a name that begins
      // with a dash from reading as an option.
      std::string folder = full.string();
      auto listed = tracked_files(folder[0] == '-' ? "./" + folder : folder);
      std::string base = entry;
      while (base.size() > 1 && base.back() == '/') base.pop_back();
      if (base == "." || base == "./") base.clear();
      size_t before = out.files.size();
      if (listed.ok()) {
        for (const std::string& rel : *listed) out.files.push_back({base.empty() ? rel : base + "/" + rel, i, false});
      }
      if (out.files.size() == before) out.empty.push_back({i, "a folder that holds no file git tracks"});
    } else {
      out.files.push_back({entry, i, true});
    }
  }
  if (!confined) return out;
  // A missing file stays, for explicit-file gathering to report. An entry
  // all of whose files lie outside is named.
  const RepositoryTree tree(root);
  std::vector<ContextPath> inside;
  std::vector<bool> had(entries.size(), false), kept(entries.size(), false);
  for (ContextPath& p : out.files) {
    const fs::path full = fs::path(p.path).is_absolute() ? fs::path(p.path) : fs::path(root) / p.path;
    std::error_code ec;
    had[p.entry] = true;
    if (!fs::exists(fs::symlink_status(full, ec)) || tree.contains(full)) {
      kept[p.entry] = true;
      inside.push_back(std::move(p));
    }
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    if (had[i] && !kept[i]) out.empty.push_back({i, "outside the repository"});
  }
  out.files = std::move(inside);
  return out;
}

}  // namespace quarnet
