// Resolves step and direction names to texts: files in the repository (and,
// for steps, the home directory) shadow the built-in tables.
#include <sys/stat.h>

#include <filesystem>
#include <utility>

#include "config/home_dir.h"
#include "text_file.h"
#include "steps/builtin_texts.h"
#include "steps/step.h"

namespace quarnet {

namespace {

namespace fs = std::filesystem;

// Anything that can be stat'ed counts, a directory included.
bool can_stat(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

Result<std::string, LoadError> read_file(const fs::path& p) {
  auto text = read_text_file(p.string());
  if (!text.ok()) return err(LoadError(LoadError::Kind::Io, text.error()));
  return std::move(text).value();
}

Result<Step, LoadError> make_step(const std::string& name, std::string_view text) {
  QN_TRY_ASSIGN(FrontMatter fm, parse_front_matter(text));
  return Step{name, std::move(fm.directions), std::move(fm.model), std::move(fm.body), fm.interactive};
}

// Names arrive from front matter of repositories that may come from anyone.
// A name is looked up as a file only while it stays inside the folder it is
// joined to: an absolute name, or one with a ".." component, could read any
// Markdown file on the machine into the prompt. Such a name is only a table
// key, so it is not found.
bool stays_inside(const std::string& name) {
  if (name.empty() || name[0] == '/') return false;
  for (const auto& part : fs::path(name)) {
    if (part == "..") return false;
  }
  return true;
}

}  // namespace

Result<Step, LoadError> load_step(const std::string& repo_root, const std::string& name) {
  const std::string file = name + ".md";
  std::vector<fs::path> candidates = {fs::path(repo_root) / ".qn" / "steps" / file,
                                      fs::path(repo_root) / ".claude" / "commands" / file};
  if (auto home = home_directory()) {
    candidates.push_back(fs::path(*home) / ".qn" / "steps" / file);
    candidates.push_back(fs::path(*home) / ".claude" / "commands" / file);
  }
  for (const fs::path& candidate : candidates) {
    if (!stays_inside(name) || !can_stat(candidate)) continue;
    QN_TRY_ASSIGN(std::string text, read_file(candidate));
    return make_step(name, text);
  }
  const BuiltinTable& table = builtin_steps();
  if (auto it = table.find(name); it != table.end()) return make_step(name, it->second);
  return err(LoadError(LoadError::Kind::StepNotFound, name));
}

Result<Direction, LoadError> load_direction(const std::string& repo_root, const std::string& name) {
  fs::path file = fs::path(repo_root) / ".qn" / "directions" / (name + ".md");
  if (stays_inside(name) && can_stat(file)) {
    QN_TRY_ASSIGN(std::string text, read_file(file));
    return Direction{name, std::move(text), file.string()};
  }
  const BuiltinTable& table = builtin_directions();
  if (auto it = table.find(name); it != table.end())
    return Direction{name, std::string(it->second), "builtin:" + name};
  return err(LoadError(LoadError::Kind::DirectionNotFound, name));
}

}  // namespace quarnet
