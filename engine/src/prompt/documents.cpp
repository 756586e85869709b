// Directory walks for the document phases of context gathering.
#include "prompt/documents.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <system_error>

#include "log/log.h"
#include "prompt/repository_tree.h"
#include "text_file.h"

namespace quarnet {

namespace fs = std::filesystem;

namespace {

// No prompt can use a document larger than this; reading one would only
// cost memory.
constexpr size_t kMaxDocumentBytes = size_t{16} << 20;
// Scratch folders nested deeper than this are not entered.
constexpr int kMaxScratchDepth = 32;

CoreError io_error(const std::error_code& ec) { return CoreError(SysError{ec.value()}); }

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Regular file, links followed.
bool is_regular(const fs::directory_entry& e) {
  std::error_code ec;
  return e.is_regular_file(ec);
}

// Where documents may come from: the repository's own tree. A document found
// by listing a folder is read only when the path, links resolved, stays
// inside it, so a cloned repository cannot send the agent a file of the
// machine's (scratch/notes.md -> ~/.ssh/id_rsa) through a link.
class Tree {
 public:
  explicit Tree(const std::string& root) : tree_(root) {}

  bool contains(const fs::path& p) const { return tree_.contains(p); }

  // The document's text when it lies inside the tree, is a regular UTF-8
  // file and is not too large for any prompt.
  std::optional<std::string> read(const fs::path& p) const {
    if (!contains(p)) {
      log_skipped(p, "outside the repository");
      return std::nullopt;
    }
    auto text = read_text_file(p.string(), kMaxDocumentBytes);
    if (!text.ok()) {
      if (text.error() == SysError{EFBIG}.text()) log_skipped(p, "too large");
      return std::nullopt;
    }
    return std::move(text).value();
  }

 private:
  static void log_skipped(const fs::path& p, std::string_view why) {
    if (!log::enabled()) return;
    std::string path = p.string();
    log::emit("quarnet_engine::prompt", log::Level::Debug, "document skipped",
              {{"path", std::string_view(path)}, {"reason", why}});
  }

  RepositoryTree tree_;
};

// The names of a folder's entries that are regular .md files, sorted by
// byte order. Fails only when the folder cannot be opened or read.
Result<std::vector<std::string>, std::error_code> md_files(const fs::path& dir, bool skip_bad_entries) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return err(ec);
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (has_md_extension(name) && is_regular(*it)) names.push_back(std::move(name));
  }
  if (ec && !skip_bad_entries) return err(ec);
  std::sort(names.begin(), names.end());
  return names;
}

// The entries of one folder with their own types (links not followed),
// read whole so that no folder stays open while the walk goes deeper.
Result<std::vector<std::pair<fs::path, fs::file_status>>, std::error_code> list_dir(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return err(ec);
  std::vector<std::pair<fs::path, fs::file_status>> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    fs::file_status own = it->symlink_status(ec);
    if (ec) return err(ec);
    entries.emplace_back(it->path(), own);
  }
  if (ec) return err(ec);
  return entries;
}

// `rel` is the folder's path relative to the root.
Status<CoreError> walk_scratch(const Tree& tree, const fs::path& dir, const std::string& rel, int depth,
                               const IgnoreRules* exclude, std::vector<ContextFile>* out) {
  auto entries = list_dir(dir);
  if (!entries.ok()) return err(io_error(entries.error()));
  const std::string folder = dir.filename().string();
  for (const auto& [path, own] : *entries) {
    std::string name = path.filename().string();
    if (fs::is_directory(own)) {
      if (depth < kMaxScratchDepth && !is_excluded(exclude, rel + "/" + name, true))
        QN_TRY_STATUS(walk_scratch(tree, path, rel + "/" + name, depth + 1, exclude, out));
      continue;
    }
    if (!has_md_extension(name) || is_excluded(exclude, rel + "/" + name, false)) continue;
    if (auto text = tree.read(path)) out->push_back({folder + "/" + name, std::move(*text), {}});
  }
  return {};
}

}  // namespace

bool is_excluded(const IgnoreRules* exclude, const std::string& rel, bool is_dir) {
  return exclude && exclude->is_ignored(rel, is_dir);
}

bool has_md_extension(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot != std::string::npos && dot > 0 && name.compare(dot + 1, std::string::npos, "md") == 0;
}

Status<CoreError> gather_scratch(const std::string& root, std::vector<ContextFile>* out,
                                 const IgnoreRules* exclude) {
  fs::path scratch = fs::path(root) / "scratch";
  Tree tree(root);
  if (!is_dir(scratch) || !tree.contains(scratch) || is_excluded(exclude, "scratch", true)) return {};
  return walk_scratch(tree, scratch, "scratch", 0, exclude, out);
}

bool has_wave_roadmap(const std::string& root, const std::string& wave) {
  fs::path dir = fs::path(root) / "roadmap" / wave;
  return is_dir(dir) && Tree(root).contains(dir);
}

Status<CoreError> gather_wave_roadmap(const std::string& root, const std::string& wave,
                                      std::vector<ContextFile>* out, const IgnoreRules* exclude) {
  if (!has_wave_roadmap(root, wave)) return {};
  fs::path dir = fs::path(root) / "roadmap" / wave;
  Tree tree(root);
  const std::string prefix = "roadmap/" + wave + "/";
  std::error_code ec;
  if (fs::is_regular_file(dir / "README.md", ec) && !is_excluded(exclude, prefix + "README.md", false)) {
    if (auto text = tree.read(dir / "README.md")) out->push_back({prefix + "README.md", std::move(*text), {}});
  }
  auto names = md_files(dir, true);
  if (!names.ok()) return err(io_error(names.error()));
  for (const std::string& name : *names) {
    if (name == "README.md" || is_excluded(exclude, prefix + name, false)) continue;
    if (auto text = tree.read(dir / name)) out->push_back({prefix + name, std::move(*text), {}});
  }
  return {};
}

Status<CoreError> gather_root_docs(const std::string& root, std::vector<ContextFile>* out,
                                   const IgnoreRules* exclude) {
  auto names = md_files(fs::path(root), false);
  if (!names.ok()) return err(io_error(names.error()));
  Tree tree(root);
  for (const std::string& name : *names) {
    if (is_excluded(exclude, name, false)) continue;
    if (auto text = tree.read(fs::path(root) / name)) out->push_back({name, std::move(*text), {}});
  }
  return {};
}

std::vector<ContextFile> gather_area_docs(const std::string& root, const std::string& area,
                                          const IgnoreRules* exclude) {
  // The area's components; empty and "." components say nothing.
  std::vector<std::string> parts;
  for (const auto& part : fs::path(area)) {
    std::string s = part.string();
    if (!s.empty() && s != ".") parts.push_back(s);
  }
  std::vector<ContextFile> out;
  std::set<std::string> taken;
  Tree tree(root);
  std::string ancestor;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!ancestor.empty() && ancestor.back() != '/') ancestor += "/";
    ancestor += parts[i];
    fs::path dir = fs::path(root) / ancestor;
    if (!is_dir(dir) || !tree.contains(dir)) continue;
    auto names = md_files(dir, true);
    if (!names.ok()) continue;
    for (const std::string& name : *names) {
      std::string rel = ancestor + (ancestor.back() == '/' ? "" : "/") + name;
      if (taken.count(rel) || is_excluded(exclude, rel, false)) continue;
      if (auto text = tree.read(dir / name)) {
        taken.insert(rel);
        out.push_back({rel, std::move(*text), {}});
      }
    }
  }
  return out;
}

}  // namespace quarnet
