// Merges the two configuration values. Home keys are indexed so that large
// files merge in linear time.
#include "config/config_merge.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quarnet {

using Kind = YamlNode::Kind;

bool is_concatenated_key(const YamlNode& key) {
  const YamlNode& k = key.untagged();
  return k.is(Kind::String) &&
         (k.text == "context" || k.text == "exclude" || k.text == "skill_sources" || k.text == "summaries");
}

bool is_home_only_key(std::string_view key) { return key == "yolo"; }

bool drop_home_only_keys(YamlNode& repo) {
  YamlNode& map = repo.untagged();
  if (!map.is(Kind::Mapping)) return false;
  auto home_only = [](const YamlEntry& e) {
    const YamlNode& k = e.key.untagged();
    return k.is(Kind::String) && is_home_only_key(k.text);
  };
  const size_t before = map.entries.size();
  std::erase_if(map.entries, home_only);
  return map.entries.size() != before;
}

YamlNode merge_config_values(YamlNode home, YamlNode repo) {
  if (!home.untagged().is(Kind::Mapping) || !repo.untagged().is(Kind::Mapping)) return repo;

  // Entries of the merged mapping; a taken-out entry leaves an empty slot.
  std::vector<std::optional<YamlEntry>> slots;
  std::unordered_map<std::string, size_t> index;  // key identity -> slot
  auto store = [&](YamlNode key, YamlNode value) {
    std::string id = key.untagged().identity();
    auto it = index.find(id);
    if (it != index.end() && slots[it->second]) {
      // The entry keeps its place; its key and value are the later file's,
      // so that a line number points into the file the value came from.
      *slots[it->second] = YamlEntry{std::move(key), std::move(value)};
      return;
    }
    index[id] = slots.size();
    slots.push_back(YamlEntry{std::move(key), std::move(value)});
  };

  YamlNode home_map = std::move(home.untagged());
  for (YamlEntry& e : home_map.entries) store(std::move(e.key), std::move(e.value));

  YamlNode repo_map = std::move(repo.untagged());
  for (YamlEntry& e : repo_map.entries) {
    if (!is_concatenated_key(e.key)) {
      store(std::move(e.key), std::move(e.value));
      continue;
    }
    std::optional<YamlEntry> taken;
    auto it = index.find(e.key.untagged().identity());
    if (it != index.end()) {
      taken = std::move(slots[it->second]);
      slots[it->second].reset();
      index.erase(it);
    }
    YamlNode value = std::move(e.value);
    if (taken && taken->value.untagged().is(Kind::Sequence) && value.untagged().is(Kind::Sequence)) {
      YamlNode joined = std::move(taken->value.untagged());
      for (YamlNode& item : value.untagged().items) joined.items.push_back(std::move(item));
      value = std::move(joined);
    }
    store(std::move(e.key), std::move(value));
  }

  YamlNode merged = YamlNode::mapping();
  for (auto& slot : slots) {
    if (slot) merged.entries.push_back(std::move(*slot));
  }
  return merged;
}

}  // namespace quarnet
