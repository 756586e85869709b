// Front matter of step texts: a YAML block between the opening "---" and the
// next "---" anywhere in the text (not only at a line start).
#include <utility>

#include "config/yaml_tree.h"
#include "steps/step.h"

namespace quarnet {

namespace {

using Kind = YamlNode::Kind;

constexpr std::string_view kMarker = "---";

// A string is one name; a sequence gives its string items in order; anything
// else gives none.
std::vector<std::string> names_of(const YamlNode* raw) {
  std::vector<std::string> out;
  if (!raw) return out;
  const YamlNode& v = raw->untagged();
  if (v.is(Kind::String)) {
    out.push_back(v.text);
  } else if (v.is(Kind::Sequence)) {
    for (const YamlNode& item : v.items) {
      if (item.untagged().is(Kind::String)) out.push_back(item.untagged().text);
    }
  }
  return out;
}

}  // namespace

Result<FrontMatter, LoadError> parse_front_matter(std::string_view text) {
  FrontMatter fm;
  size_t close = text.substr(0, kMarker.size()) == kMarker ? text.find(kMarker, kMarker.size())
                                                            : std::string_view::npos;
  if (close == std::string_view::npos) {
    fm.body = std::string(text);
    return fm;
  }
  std::string_view block = text.substr(kMarker.size(), close - kMarker.size());
  std::string_view rest = text.substr(close + kMarker.size());
  if (!rest.empty() && rest.front() == '\n') rest.remove_prefix(1);
  fm.body = std::string(rest);

  auto doc = parse_yaml(block);
  if (!doc.ok()) return err(LoadError(LoadError::Kind::InvalidStep, doc.error()));
  const YamlNode& root = doc->untagged();
  if (!root.is(Kind::Mapping)) return fm;

  fm.directions = names_of(root.find("directions"));
  if (fm.directions.empty()) fm.directions = names_of(root.find("direction"));
  if (const YamlNode* model = root.find("model"); model && model->untagged().is(Kind::String))
    fm.model = model->untagged().text;
  if (const YamlNode* inter = root.find("interactive"); inter && inter->untagged().is(Kind::Bool))
    fm.interactive = inter->untagged().boolean;
  if (const YamlNode* d = root.find("description"); d && d->untagged().is(Kind::String))
    fm.description = d->untagged().text;
  return fm;
}

}  // namespace quarnet
