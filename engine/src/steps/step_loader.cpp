// Resolves step and direction names to texts: files in the repository (and,
// for steps, the home directory) shadow the built-in tables.
#include <sys/stat.h>

#include <filesystem>
#include <utility>

#include "config/home_dir.h"
#include "steps/builtin_texts.h"
#include "steps/lookup.h"
#include "steps/step.h"
#include "text.h"
#include "text_file.h"

namespace quarnet {

namespace {

namespace fs = std::filesystem;

// Anything that can be stat'ed counts, a directory included.
bool can_stat(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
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

std::optional<TextLocation> first_existing(const std::vector<LookupFolder>& folders, const BuiltinTable& table,
                                           const std::string& name) {
  if (stays_inside(name)) {
    for (const LookupFolder& folder : folders) {
      // A skill source holds PREFIX + NAME as NAME.md.
      if (!starts_with(name, folder.prefix) || name.size() == folder.prefix.size()) continue;
      const std::string file = name.substr(folder.prefix.size());
      if (!stays_inside(file)) continue;
      fs::path candidate = fs::path(folder.path) / (file + ".md");
      if (can_stat(candidate)) return TextLocation{folder.origin, candidate.string(), {}, folder.source};
    }
  }
  if (auto it = table.find(name); it != table.end())
    return TextLocation{TextOrigin::Builtin, "builtin:" + name, it->second, {}};
  return std::nullopt;
}

// A skill source's folder: its path against the repository root, "~" and
// "~/" against the home directory.
fs::path source_folder(const std::string& repo_root, const SkillSourceConfig& source) {
  const std::string& p = source.path;
  if (p == "~" || starts_with(p, "~/")) {
    if (auto home = home_directory()) return fs::path(*home) / p.substr(p.size() > 1 ? 2 : 1);
  }
  return fs::path(repo_root) / p;
}

void add_sources(std::vector<LookupFolder>* folders, const std::string& repo_root, const SkillSources& sources,
                 const char* kind) {
  for (const SkillSourceConfig& s : sources) {
    folders->push_back({TextOrigin::SkillSource, (source_folder(repo_root, s) / kind).string(), s.prefix, s.name});
  }
}

Result<ResolvedText, LoadError> resolve(std::optional<TextLocation> where, const std::string& name,
                                        LoadError::Kind not_found) {
  if (!where) return err(LoadError(not_found, name));
  QN_TRY_ASSIGN(std::string text, read_location(*where));
  return ResolvedText{name, std::move(*where), std::move(text)};
}

}  // namespace

const char* origin_place(TextOrigin origin) {
  switch (origin) {
    case TextOrigin::RepoSteps:
    case TextOrigin::RepoCommands:
    case TextOrigin::RepoDirections: return "repository";
    case TextOrigin::HomeSteps:
    case TextOrigin::HomeCommands: return "home";
    case TextOrigin::SkillSource: return "skill source";
    case TextOrigin::Builtin: break;
  }
  return "built-in";
}

std::vector<LookupFolder> step_folders(const std::string& repo_root, const SkillSources& sources) {
  std::vector<LookupFolder> folders = {
      {TextOrigin::RepoSteps, (fs::path(repo_root) / ".qn" / "steps").string(), {}, {}},
      {TextOrigin::RepoCommands, (fs::path(repo_root) / ".claude" / "commands").string(), {}, {}}};
  if (auto home = home_directory()) {
    folders.push_back({TextOrigin::HomeSteps, (fs::path(*home) / ".qn" / "steps").string(), {}, {}});
    folders.push_back({TextOrigin::HomeCommands, (fs::path(*home) / ".claude" / "commands").string(), {}, {}});
  }
  add_sources(&folders, repo_root, sources, "steps");
  return folders;
}

std::vector<LookupFolder> direction_folders(const std::string& repo_root, const SkillSources& sources) {
  std::vector<LookupFolder> folders = {
      {TextOrigin::RepoDirections, (fs::path(repo_root) / ".qn" / "directions").string(), {}, {}}};
  add_sources(&folders, repo_root, sources, "directions");
  return folders;
}

std::optional<TextLocation> locate_step(const std::string& repo_root, const std::string& name,
                                        const SkillSources& sources) {
  return first_existing(step_folders(repo_root, sources), builtin_steps(), name);
}

std::optional<TextLocation> locate_direction(const std::string& repo_root, const std::string& name,
                                             const SkillSources& sources) {
  return first_existing(direction_folders(repo_root, sources), builtin_directions(), name);
}

Result<std::string, LoadError> read_location(const TextLocation& where) {
  if (where.origin == TextOrigin::Builtin) return std::string(where.builtin_text);
  auto text = read_text_file(where.path);
  if (!text.ok()) return err(LoadError(LoadError::Kind::Io, text.error()));
  return std::move(text).value();
}

Result<ResolvedText, LoadError> resolve_step_text(const std::string& repo_root, const std::string& name,
                                                  const SkillSources& sources) {
  return resolve(locate_step(repo_root, name, sources), name, LoadError::Kind::StepNotFound);
}

Result<ResolvedText, LoadError> resolve_direction_text(const std::string& repo_root, const std::string& name,
                                                       const SkillSources& sources) {
  return resolve(locate_direction(repo_root, name, sources), name, LoadError::Kind::DirectionNotFound);
}

Result<Step, LoadError> load_step(const std::string& repo_root, const std::string& name, const SkillSources& sources) {
  QN_TRY_ASSIGN(ResolvedText found, resolve_step_text(repo_root, name, sources));
  auto parsed = parse_front_matter(found.text);
  if (!parsed.ok()) {
    // Which file is broken, before what is wrong with it.
    LoadError e = std::move(parsed).error();
    e.text = found.where.path + ": " + e.text;
    return err(std::move(e));
  }
  FrontMatter fm = std::move(parsed).value();
  return Step{name,           std::move(fm.directions), std::move(fm.model), std::move(fm.body),
              fm.interactive, std::move(found.where.path)};
}

Result<Direction, LoadError> load_direction(const std::string& repo_root, const std::string& name,
                                            const SkillSources& sources) {
  QN_TRY_ASSIGN(ResolvedText found, resolve_direction_text(repo_root, name, sources));
  return Direction{name, std::move(found.text), std::move(found.where.path)};
}

}  // namespace quarnet
