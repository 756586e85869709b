// The catalogue of steps and directions: the names found in the lookup
// folders and the built-in tables, each resolved by the loader's own lookup.
#include "steps/catalog.h"

#include <filesystem>
#include <set>
#include <system_error>

#include "steps/builtin_texts.h"
#include "steps/step.h"
#include "text.h"

namespace quarnet {

namespace {

namespace fs = std::filesystem;

// The names of the NAME.md entries of a folder (of any kind, as the lookup
// counts anything that exists). A folder that is missing or cannot be listed
// contributes nothing.
void add_names(const LookupFolder& folder, std::set<std::string>* names) {
  std::error_code ec;
  fs::directory_iterator it(folder.path, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string file = it->path().filename().string();
    if (file.size() > 3 && file.compare(file.size() - 3, 3, ".md") == 0)
      names->insert(folder.prefix + file.substr(0, file.size() - 3));
  }
}

bool in_repository(TextOrigin origin) {
  return origin == TextOrigin::RepoSteps || origin == TextOrigin::RepoCommands ||
         origin == TextOrigin::RepoDirections;
}

// Whether the file, links resolved, lies inside the repository. A file the
// listing would read must not take it anywhere else on the machine.
bool resolves_inside(const std::string& repo_root, const std::string& path) {
  std::error_code ec;
  fs::path root = fs::canonical(repo_root, ec);
  if (ec) return false;
  fs::path target = fs::canonical(path, ec);
  if (ec) return true;  // a dangling link reads as a failure below
  auto r = root.begin(), t = target.begin();
  for (; r != root.end(); ++r, ++t) {
    if (t == target.end() || *r != *t) return false;
  }
  return true;
}

// The first non-blank line, trimmed, without Markdown heading marks.
std::string first_line(std::string_view text) {
  for (const std::string& line : split_lines(text)) {
    std::string_view s = trim_view(line);
    if (s.empty()) continue;
    size_t marks = s.find_first_not_of('#');
    if (marks != 0 && marks != std::string_view::npos && s[marks] == ' ') s = trim_view(s.substr(marks));
    return std::string(s);
  }
  return "";
}

using Locate = std::optional<TextLocation> (*)(const std::string&, const std::string&, const SkillSources&);

std::vector<CatalogEntry> list(const std::string& repo_root, const SkillSources& sources,
                               const std::vector<LookupFolder>& folders, const BuiltinTable& table, Locate locate,
                               bool steps) {
  std::set<std::string> names;
  for (const LookupFolder& folder : folders) add_names(folder, &names);
  for (const auto& [name, text] : table) names.insert(std::string(name));

  std::vector<CatalogEntry> out;
  for (const std::string& name : names) {
    std::optional<TextLocation> where = locate(repo_root, name, sources);
    if (!where) continue;  // a file removed while listing
    CatalogEntry entry{name, *where, "", where->origin != TextOrigin::Builtin && table.count(name) > 0, {}};
    if (in_repository(where->origin) && !resolves_inside(repo_root, where->path)) {
      entry.problem = "a link to a place outside the repository, not read";
    } else if (auto text = read_location(*where); !text.ok()) {
      entry.problem = text.error().display();
    } else if (!steps) {
      entry.description = first_line(*text);
    } else if (auto fm = parse_front_matter(*text); !fm.ok()) {
      entry.problem = fm.error().display();
    } else {
      entry.description = first_line(fm->description ? *fm->description : fm->body);
    }
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace

std::vector<CatalogEntry> list_steps(const std::string& repo_root, const SkillSources& sources) {
  return list(repo_root, sources, step_folders(repo_root, sources), builtin_steps(), locate_step, true);
}

std::vector<CatalogEntry> list_directions(const std::string& repo_root, const SkillSources& sources) {
  return list(repo_root, sources, direction_folders(repo_root, sources), builtin_directions(), locate_direction,
              false);
}

}  // namespace quarnet
