// Reads Config from a YAML tree. Each record is a table of fields; a field
// reader checks one value's type and stores it. The first problem found ends
// the reading.
#include "config/config_schema.h"

#include "text.h"

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace quarnet {

namespace {

using Kind = YamlNode::Kind;
using Check = Status<SchemaError>;
using FieldReader = std::function<Check(const YamlNode&, const std::string&)>;

// Gives the prefix for a message. At the top level the path is empty, so a bad root reads "invalid
// type: null, expected a configuration mapping"; below it, the key leads, as in "budgets: invalid
// type: ...".
std::string where(const std::string& path) { return path.empty() ? "" : path + ": "; }

// Builds the dotted path of a nested key: "" and "budgets" give "budgets", then "budgets" and
// "docs" give "budgets.docs". List items are named by the callers as path + "[i]" instead.
std::string child(const std::string& path, const std::string& key) {
  return path.empty() ? key : path + "." + key;
}

// A problem found at node `at`.
Check problem(const YamlNode& at, std::string message) { return err(SchemaError{std::move(message), at.line}); }

// The line reported is the value's own line, taken from the untagged node. The text comes from
// describe, so a string value shows as string "yes" and a long one is cut to 40 characters.
Check wrong_type(const std::string& path, const YamlNode& v, const char* expected) {
  return problem(v, where(path) + "invalid type: " + v.describe() + ", expected " + expected);
}

// Tags are looked through, so a tagged string reads as its text. The member is written only when
// the type matches; on failure it keeps what it held.
Check read_string(const YamlNode& raw, const std::string& path, std::string* out) {
  const YamlNode& v = raw.untagged();
  if (!v.is(Kind::String)) return wrong_type(path, v, "a string");
  *out = v.text;
  return {};
}

Check read_bool(const YamlNode& raw, const std::string& path, bool* out) {
  const YamlNode& v = raw.untagged();
  if (!v.is(Kind::Bool)) return wrong_type(path, v, "a boolean");
  *out = v.boolean;
  return {};
}

// An integer node keeps its sign apart from its magnitude, so a negative value is a different
// error ("invalid value") from a non-integer ("invalid type"). A "-0" reaches here as 0, because
// of_int never marks zero negative.
Check read_uint(const YamlNode& raw, const std::string& path, uint64_t* out) {
  const YamlNode& v = raw.untagged();
  if (!v.is(Kind::Int)) return wrong_type(path, v, "a non-negative integer");
  if (v.negative)
    return problem(v, where(path) + "invalid value: " + v.describe() + ", expected a non-negative integer");
  *out = v.magnitude;
  return {};
}

// A sequence of items, or null for an empty list.
template <class T, class ItemReader>
Check read_list(const YamlNode& raw, const std::string& path, std::vector<T>* out, ItemReader read_item) {
  const YamlNode& v = raw.untagged();
  // The list is cleared before anything is checked. So null leaves it empty, and a failing item
  // leaves only the items read before it.
  out->clear();
  if (v.is(Kind::Null)) return {};
  if (!v.is(Kind::Sequence)) return wrong_type(path, v, "a sequence");
  for (size_t i = 0; i < v.items.size(); ++i) {
    // Each item starts value-initialised, so a record reader that does not reset its target still
    // sees a fresh item.
    T item{};
    // Item paths carry the index, as "context[2]", so the first bad item is named in the message
    // and reading stops there.
    QN_TRY_STATUS(read_item(v.items[i], path + "[" + std::to_string(i) + "]", &item));
    out->push_back(std::move(item));
  }
  return {};
}

Check read_string_list(const YamlNode& v, const std::string& path, std::vector<std::string>* out) {
  return read_list(v, path, out, read_string);
}

// Null for none, else a value of the type.
template <class T, class Reader>
Check read_optional(const YamlNode& raw, const std::string& path, std::optional<T>* out, Reader read) {
  // Only the null test looks through tags here. The raw node goes on to the reader, which does its
  // own untagging.
  if (raw.untagged().is(Kind::Null)) {
    out->reset();
    return {};
  }
  // The value is read into a temporary, so a failed read leaves the optional as it was instead of
  // half-filled.
  T value{};
  QN_TRY_STATUS(read(raw, path, &value));
  *out = std::move(value);
  return {};
}

// A YAML value shown for a member's current value.
using FieldShower = std::function<YamlNode()>;

struct Field;
// The keys under a value that its record does not name, added to `out`.
using UnknownFinder = std::function<void(const YamlNode&, const std::string&, std::vector<UnknownKey>*)>;

// How one member is read from YAML and shown as YAML; a nested record also
// says which keys below it are unknown.
struct Binding {
  // Writes into the member through a captured pointer. The binding is only usable while that
  // member's object lives.
  FieldReader read;
  FieldShower show;
  // Set only for nested records; scalar and list members leave it null, so find_unknown does not
  // look inside their values.
  UnknownFinder unknown = nullptr;
};

struct Field {
  const char* name;
  Binding bind;
  // A required field that no entry names makes read_record fail, after all entries have been read.
  bool required = false;
  // Matched like the name and counted as the same field, so giving both spellings is a
  // duplicate-field error.
  const char* alias = nullptr;  // a second spelling of the same key
};

// Reads a mapping's entries into the fields of the same name. Unknown keys
// are skipped; a non-string key, a key given twice and a missing required
// key are errors.
Check read_record(const YamlNode& raw, const std::string& path, const char* expected,
                  const std::vector<Field>& fields) {
  const YamlNode& v = raw.untagged();
  if (!v.is(Kind::Mapping)) return wrong_type(path, v, expected);
  // One flag per field, shared by its name and alias. This catches a field given twice under
  // different spellings; identical keys never get here, because the tree builder already rejects
  // them.
  std::vector<bool> seen(fields.size(), false);
  for (const YamlEntry& e : v.entries) {
    const YamlNode& key = e.key.untagged();
    // A non-string key is an error even though unknown string keys are only skipped.
    if (!key.is(Kind::String)) return problem(key, where(path) + "mapping key must be a string, found " + key.describe());
    for (size_t i = 0; i < fields.size(); ++i) {
      const Field& f = fields[i];
      if (key.text != f.name && !(f.alias && key.text == f.alias)) continue;
      if (seen[i]) return problem(key, where(path) + "duplicate field `" + f.name + "`");
      seen[i] = true;
      // The child path uses the spelling written in the file, so an error under the alias names
      // the alias.
      QN_TRY_STATUS(f.bind.read(e.value, child(path, key.text)));
      // Stops at the first matching field. A key that matches none falls out of the loop and is
      // ignored here; find_unknown reports it.
      break;
    }
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    // A missing field is reported at the mapping's own line, since there is no node for it.
    if (fields[i].required && !seen[i]) return problem(v, where(path) + "missing field `" + fields[i].name + "`");
  }
  return {};
}

// The keys of a mapping that name no field (at any depth), each with the
// closest field name when one is near enough to be a likely misspelling.
void find_unknown(const YamlNode& raw, const std::string& path, const std::vector<Field>& fields,
                  std::vector<UnknownKey>* out) {
  const YamlNode& v = raw.untagged();
  // A value of the wrong kind yields no unknown keys. Its type error is read_record's to report.
  if (!v.is(Kind::Mapping)) return;
  std::vector<std::string> names;
  for (const Field& f : fields) names.emplace_back(f.name);
  for (const YamlEntry& e : v.entries) {
    const YamlNode& key = e.key.untagged();
    if (!key.is(Kind::String)) continue;
    const Field* known = nullptr;
    for (const Field& f : fields) {
      if (key.text == f.name || (f.alias && key.text == f.alias)) known = &f;
    }
    if (known) {
      // A known key of a nested record is searched further down, so "budgets.dcos" is found under
      // the top-level "budgets".
      if (known->bind.unknown) known->bind.unknown(e.value, child(path, key.text), out);
      continue;
    }
    // Records the full path, the value as one line of flow text, and the key's line for the
    // report.
    UnknownKey u{child(path, key.text), e.value.flow_text(), key.line, std::nullopt};
    // Only field names are offered to closest_name, never aliases. A hit is given as a full path,
    // e.g. "budgets.docs" for "budgets.dcos".
    if (auto near = closest_name(key.text, names)) u.suggestion = child(path, *near);
    out->push_back(std::move(u));
  }
}

// The fields' current values as a mapping, in table order.
YamlNode show_record(const std::vector<Field>& fields) {
  YamlNode m = YamlNode::mapping();
  // Each field's show reads its member at call time, so the mapping reflects the record as it is
  // now, in table order.
  for (const Field& f : fields) m.entries.push_back({YamlNode::of_string(f.name), f.bind.show()});
  return m;
}

YamlNode show_string(const std::string& s) { return YamlNode::of_string(s); }
YamlNode show_uint(uint64_t u) { return YamlNode::of_int(false, u); }
YamlNode show_strings(const std::vector<std::string>& items) {
  YamlNode seq = YamlNode::sequence();
  for (const std::string& s : items) seq.items.push_back(YamlNode::of_string(s));
  return seq;
}
template <class T, class Show>
YamlNode show_optional(const std::optional<T>& v, Show show) {
  // An absent optional shows as null, which read_optional reads back as absent.
  return v ? show(*v) : YamlNode::null();
}

// Bindings of the member they fill.
Binding str(std::string* p) {
  return {[p](const YamlNode& v, const std::string& path) { return read_string(v, path, p); },
          [p] { return show_string(*p); }};
}
Binding flag(bool* p) {
  return {[p](const YamlNode& v, const std::string& path) { return read_bool(v, path, p); },
          [p] { return YamlNode::of_bool(*p); }};
}
Binding integer(uint64_t* p) {
  return {[p](const YamlNode& v, const std::string& path) { return read_uint(v, path, p); },
          [p] { return show_uint(*p); }};
}
Binding strings(std::vector<std::string>* p) {
  return {[p](const YamlNode& v, const std::string& path) { return read_string_list(v, path, p); },
          [p] { return show_strings(*p); }};
}
Binding opt_str(std::optional<std::string>* p) {
  return {[p](const YamlNode& v, const std::string& path) { return read_optional(v, path, p, read_string); },
          [p] { return show_optional(*p, show_string); }};
}
Binding opt_integer(std::optional<uint64_t>* p) {
  return {[p](const YamlNode& v, const std::string& path) { return read_optional(v, path, p, read_uint); },
          [p] { return show_optional(*p, show_uint); }};
}
Binding opt_strings(std::optional<std::vector<std::string>>* p) {
  return {[p](const YamlNode& v, const std::string& path) { return read_optional(v, path, p, read_string_list); },
          [p] { return show_optional(*p, show_strings); }};
}

// Each nested record: its field table, how a value of it is read, and how
// it is shown (its table's current values).
std::vector<Field> ide_fields(IdeConfig* out) {
  // The table points into *out, so it is valid only while that record lives; readers rebuild it
  // for each call.
  return {{"warp", flag(&out->warp)}, {"cursor", flag(&out->cursor)}, {"workspace", opt_str(&out->workspace)}};
}

Check read_ide(const YamlNode& v, const std::string& path, IdeConfig* out) {
  *out = IdeConfig{};
  return read_record(v, path, "an ide mapping", ide_fields(out));
}

std::vector<Field> summary_fields(SummaryConfig* out) {
  // "path" must be given; "tokens" absent or null leaves it unset.
  return {{"path", str(&out->path), true}, {"tokens", opt_integer(&out->tokens)}, {"model", str(&out->model)}};
}

Check read_summary(const YamlNode& v, const std::string& path, SummaryConfig* out) {
  *out = SummaryConfig{};
  return read_record(v, path, "a summary mapping", summary_fields(out));
}

std::vector<Field> skill_source_fields(SkillSourceConfig* out) {
  return {{"name", str(&out->name), true}, {"prefix", str(&out->prefix), true}, {"path", str(&out->path), true}};
}

// Nothing is reset here: all three fields are required, so a successful read assigns every one.
Check read_skill_source(const YamlNode& v, const std::string& path, SkillSourceConfig* out) {
  return read_record(v, path, "a skill source mapping", skill_source_fields(out));
}

std::vector<Field> branch_name_fields(BranchNameConfig* out) {
  // "schema_" is accepted as a second spelling of "schema"; a mapping with both fails as a
  // duplicate.
  return {{"schema", str(&out->schema), false, "schema_"}};
}

Check read_branch_names(const YamlNode& v, const std::string& path, BranchNameConfig* out) {
  *out = BranchNameConfig{};
  return read_record(v, path, "a branch names mapping", branch_name_fields(out));
}

std::vector<Field> autoprune_fields(AutopruneConfig* out) {
  return {{"enabled", flag(&out->enabled)}, {"poll_interval_seconds", integer(&out->poll_interval_seconds)}};
}

Check read_autoprune(const YamlNode& raw, const std::string& path, AutopruneConfig* out) {
  const YamlNode& v = raw.untagged();
  *out = AutopruneConfig{false, 60};
  if (v.is(Kind::Bool)) {
    out->enabled = v.boolean;
    return {};
  }
  // Checked here as well as in read_record so a non-mapping gets the same "bool or autoprune
  // config object" wording.
  if (!v.is(Kind::Mapping)) return wrong_type(path, v, "bool or autoprune config object");
  return read_record(v, path, "bool or autoprune config object", autoprune_fields(out));
}

std::vector<Field> budget_fields(BudgetConfig* out) {
  return {{"area", integer(&out->area)}, {"docs", integer(&out->docs)}, {"diff", integer(&out->diff)}};
}

Check read_budgets(const YamlNode& v, const std::string& path, BudgetConfig* out) {
  *out = BudgetConfig{50000, 30000, 20000};
  return read_record(v, path, "a budgets mapping", budget_fields(out));
}

template <class T>
YamlNode show_with(std::vector<Field> (*fields)(T*), T value) {
  // Takes the record by value and builds the table on that copy, whose pointers stay valid for the
  // whole of show_record.
  return show_record(fields(&value));
}

template <class T>
UnknownFinder unknown_in(std::vector<Field> (*fields)(T*)) {
  return [fields](const YamlNode& v, const std::string& path, std::vector<UnknownKey>* out) {
    // The scratch record only lets the table be built; find_unknown uses just its names, aliases
    // and unknown finders, never its values.
    T scratch{};
    find_unknown(v, path, fields(&scratch), out);
  };
}

template <class T, class Reader>
Binding record(T* p, Reader read, std::vector<Field> (*fields)(T*)) {
  return {[p, read](const YamlNode& v, const std::string& path) { return read(v, path, p); },
          [p, fields] { return show_with(fields, *p); }, unknown_in(fields)};
}

template <class T, class Reader>
Binding records(std::vector<T>* p, Reader read, std::vector<Field> (*fields)(T*)) {
  // The per-item finder is built once and shared by every index.
  UnknownFinder each = unknown_in(fields);
  return {[p, read](const YamlNode& v, const std::string& path) { return read_list(v, path, p, read); },
          [p, fields] {
            YamlNode seq = YamlNode::sequence();
            for (const T& item : *p) seq.items.push_back(show_with(fields, item));
            return seq;
          },
          [each](const YamlNode& raw, const std::string& path, std::vector<UnknownKey>* out) {
            const YamlNode& v = raw.untagged();
            // Only a sequence is searched; its items are given indexed paths, so a misspelt key in
            // the second summary is reported as "summaries[1].tokns".
            if (!v.is(Kind::Sequence)) return;
            for (size_t i = 0; i < v.items.size(); ++i) each(v.items[i], path + "[" + std::to_string(i) + "]", out);
          }};
}

// The top-level keys, in the record's declaration order.
std::vector<Field> config_fields(Config& c) {
  // Every binding refers into c, so the table must not outlive it; callers build it around a local
  // Config. No top-level key is required.
  return {
      {"agent_model", str(&c.agent_model)},
      {"yolo", flag(&c.yolo)},
      {"chrome", flag(&c.chrome)},
      {"push", flag(&c.push)},
      {"pr", flag(&c.pr)},
      {"land", str(&c.land)},
      {"context", strings(&c.context)},
      {"exclude", strings(&c.exclude)},
      {"ide", record(&c.ide, read_ide, ide_fields)},
      {"interactive", strings(&c.interactive)},
      {"include_quarnet_doc", flag(&c.include_quarnet_doc)},
      {"qndocs", flag(&c.qndocs)},
      {"diff", flag(&c.diff)},
      {"diff_files", flag(&c.diff_files)},
      {"paste", flag(&c.paste)},
      {"direction", opt_strings(&c.direction)},
      {"area", opt_str(&c.area)},
      {"summaries", records(&c.summaries, read_summary, summary_fields)},
      {"summary_tokens", integer(&c.summary_tokens)},
      {"skill_sources", records(&c.skill_sources, read_skill_source, skill_source_fields)},
      {"branch_names",
       {[&c](const YamlNode& v, const std::string& path) {
          // Null leaves branch_names empty; a mapping is read through read_branch_names, which
          // first resets the record to its defaults.
          return read_optional(v, path, &c.branch_names, read_branch_names);
        },
        [&c] {
          // The lambda takes the record by value, so show_with builds its table on a copy of the
          // stored value.
          return show_optional(c.branch_names, [](BranchNameConfig b) { return show_with(branch_name_fields, b); });
        },
        unknown_in(branch_name_fields)}},
      {"lint_check", opt_str(&c.lint_check)},
      {"autoprune", record(&c.autoprune, read_autoprune, autoprune_fields)},
      {"budgets", record(&c.budgets, read_budgets, budget_fields)},
  };
}

}  // namespace

Result<Config, SchemaError> read_config(const YamlNode& root) {
  // Keys the root does not set keep the defaults of a fresh Config.
  Config c;
  // A null root, such as a file with no document, is not a mapping and so fails here.
  Check r = read_record(root, "", "a configuration mapping", config_fields(c));
  if (!r.ok()) return err(std::move(r).error());
  return c;
}

Result<Config, std::string> config_from_yaml(const YamlNode& root) {
  auto r = read_config(root);
  // Keeps the message and drops the line number.
  if (!r.ok()) return err(std::move(r).error().message);
  return std::move(r).value();
}

std::vector<UnknownKey> unknown_config_keys(const YamlNode& root) {
  std::vector<UnknownKey> out;
  // The Config exists only to build the table; unknown keys are found without checking any value's
  // type.
  Config c;
  find_unknown(root, "", config_fields(c), &out);
  return out;
}

YamlNode config_to_yaml(const Config& config) {
  // Copied because the bindings need writable pointers, though show only reads them.
  Config c = config;
  return show_record(config_fields(c));
}

}  // namespace quarnet
