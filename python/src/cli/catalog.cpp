// Private bindings of the step and direction catalogue: every name with its
// description and origin, and the text a name resolves to, the
// configuration's skill sources included.
#include "native.h"
#include "steps/catalog.h"

namespace quarnet::py {

namespace {

const ClassDef<CatalogEntry> kEntry = {
    "CatalogEntry",
    {attr("name", &CatalogEntry::name),
     computed<CatalogEntry>("place", [](const CatalogEntry& e) { return std::string(origin_place(e.where.origin)); }),
     computed<CatalogEntry>("path", [](const CatalogEntry& e) { return e.where.path; }),
     computed<CatalogEntry>("source", [](const CatalogEntry& e) { return e.where.source; }),
     attr("description", &CatalogEntry::description), attr("overrides_builtin", &CatalogEntry::overrides_builtin),
     attr("problem", &CatalogEntry::problem)}};

const ClassDef<ResolvedText> kText = {
    "ResolvedText",
    {attr("name", &ResolvedText::name),
     computed<ResolvedText>("place", [](const ResolvedText& t) { return std::string(origin_place(t.where.origin)); }),
     computed<ResolvedText>("path", [](const ResolvedText& t) { return t.where.path; }),
     computed<ResolvedText>("source", [](const ResolvedText& t) { return t.where.source; }),
     attr("text", &ResolvedText::text)}};

struct RepoCall {
  std::string repo_root;
};
struct NameCall {
  std::string repo_root, name;
};

// The names resolve as prompts resolve them: with the skill sources of the
// repository's configuration.
SkillSources sources_of(const std::string& repo_root) { return load_config_or_default(repo_root).skill_sources; }

PyObject* steps_py(RepoCall& c) { return instances(kEntry, list_steps(c.repo_root, sources_of(c.repo_root))); }
PyObject* directions_py(RepoCall& c) {
  return instances(kEntry, list_directions(c.repo_root, sources_of(c.repo_root)));
}

PyObject* step_text_py(NameCall& c) {
  return finish(resolve_step_text(c.repo_root, c.name, sources_of(c.repo_root)), instance_of(kText));
}
PyObject* direction_text_py(NameCall& c) {
  return finish(resolve_direction_text(c.repo_root, c.name, sources_of(c.repo_root)), instance_of(kText));
}

const Table kTable = {
    {class_of(kEntry), class_of(kText)},
    {
        def("list_steps", steps_py, {path("repo_root", &RepoCall::repo_root)}),
        def("list_directions", directions_py, {path("repo_root", &RepoCall::repo_root)}),
        def("step_text", step_text_py, {path("repo_root", &NameCall::repo_root), arg("name", &NameCall::name)}),
        def("direction_text", direction_text_py,
            {path("repo_root", &NameCall::repo_root), arg("name", &NameCall::name)}),
    }};

}  // namespace

const Table& catalog_table() { return kTable; }

}  // namespace quarnet::py
