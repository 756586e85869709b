// Configuration files: the bytes before the first NUL are the home file, the
// rest the repository file. Each is read as YAML and checked against the
// schema alone, and the two are merged and checked as the loader does.
#include <utility>

#include "config/config_merge.h"
#include "config/config_schema.h"
#include "config/yaml_tree.h"
#include "fuzz_target.h"

using namespace quarnet;

QUARNET_FUZZ_TARGET(config_yaml) {
  auto texts = fuzz::fields(input, 2);
  auto home = parse_yaml(texts[0]);
  auto repo = parse_yaml(texts[1]);
  for (auto* doc : {&home, &repo}) {
    if (!doc->ok()) continue;
    fuzz::check(doc->value().identity() == doc->value().identity(), "a value's identity is stable");
    (void)doc->value().describe();
    (void)config_from_yaml(doc->value());
    (void)unknown_config_keys(doc->value());
  }
  if (home.ok() && repo.ok())
    (void)config_from_yaml(merge_config_values(std::move(home).value(), std::move(repo).value()));
}
