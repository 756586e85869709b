// Directory walks for the document phases of context gathering.
#include "prompt/documents.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "text_file.h"

namespace quarnet {

namespace fs = std::filesystem;

namespace {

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

Status<CoreError> walk_scratch(const fs::path& dir, std::vector<ContextFile>* out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return err(io_error(ec));
  const std::string folder = dir.filename().string();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    fs::file_status own = entry.symlink_status(ec);
    if (ec) return err(io_error(ec));
    if (fs::is_directory(own)) {
      QN_TRY_STATUS(walk_scratch(entry.path(), out));
      continue;
    }
    std::string name = entry.path().filename().string();
    if (!has_md_extension(name)) continue;
    if (auto text = read_text_file(entry.path().string(), SIZE_MAX)) {
      out->push_back({folder + "/" + name, std::move(*text)});
    }
  }
  if (ec) return err(io_error(ec));
  return {};
}

}  // namespace

bool has_md_extension(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot != std::string::npos && dot > 0 && name.compare(dot + 1, std::string::npos, "md") == 0;
}

Status<CoreError> gather_scratch(const std::string& root, std::vector<ContextFile>* out) {
  fs::path scratch = fs::path(root) / "scratch";
  if (!is_dir(scratch)) return {};
  return walk_scratch(scratch, out);
}

std::string wave_roadmap_folder(const std::string& root, const std::string& wave) {
  return (fs::path(root) / "roadmap" / wave).string();
}

Status<CoreError> gather_wave_roadmap(const std::string& root, const std::string& wave,
                                      std::vector<ContextFile>* out) {
  fs::path dir = wave_roadmap_folder(root, wave);
  if (!is_dir(dir)) return {};
  const std::string prefix = "roadmap/" + wave + "/";
  std::error_code ec;
  if (fs::is_regular_file(dir / "README.md", ec)) {
    if (auto text = read_text_file((dir / "README.md").string(), SIZE_MAX)) out->push_back({prefix + "README.md", *text});
  }
  auto names = md_files(dir, true);
  if (!names.ok()) return err(io_error(names.error()));
  for (const std::string& name : *names) {
    if (name == "README.md") continue;
    if (auto text = read_text_file((dir / name).string(), SIZE_MAX)) out->push_back({prefix + name, std::move(*text)});
  }
  return {};
}

Status<CoreError> gather_root_docs(const std::string& root, std::vector<ContextFile>* out) {
  auto names = md_files(fs::path(root), false);
  if (!names.ok()) return err(io_error(names.error()));
  for (const std::string& name : *names) {
    if (auto text = read_text_file((fs::path(root) / name).string(), SIZE_MAX)) out->push_back({name, std::move(*text)});
  }
  return {};
}

std::vector<ContextFile> gather_area_docs(const std::string& root, const std::string& area) {
  // The area's components; empty and "." components say nothing.
  std::vector<std::string> parts;
  for (const auto& part : fs::path(area)) {
    std::string s = part.string();
    if (!s.empty() && s != ".") parts.push_back(s);
  }
  std::vector<ContextFile> out;
  std::set<std::string> taken;
  std::string ancestor;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!ancestor.empty() && ancestor.back() != '/') ancestor += "/";
    ancestor += parts[i];
    fs::path dir = fs::path(root) / ancestor;
    if (!is_dir(dir)) continue;
    auto names = md_files(dir, true);
    if (!names.ok()) continue;
    for (const std::string& name : *names) {
      std::string rel = ancestor + (ancestor.back() == '/' ? "" : "/") + name;
      if (taken.count(rel)) continue;
      if (auto text = read_text_file((dir / name).string(), SIZE_MAX)) {
        taken.insert(rel);
        out.push_back({rel, std::move(*text)});
      }
    }
  }
  return out;
}

}  // namespace quarnet
