// Builds the name-to-text tables of the built-in steps and directions from
// the embedded files.
#include "steps/builtin_texts.h"

namespace quarnet {

namespace {

BuiltinTable make_table(const BuiltinText* texts, size_t count) {
  BuiltinTable table;
  for (size_t i = 0; i < count; ++i) table.emplace(texts[i].name, texts[i].text);
  return table;
}

}  // namespace

const BuiltinTable& builtin_steps() {
  static const BuiltinTable table = make_table(kBuiltinStepTexts, kBuiltinStepTextCount);
  return table;
}

const BuiltinTable& builtin_directions() {
  static const BuiltinTable table = make_table(kBuiltinDirectionTexts, kBuiltinDirectionTextCount);
  return table;
}

}  // namespace quarnet
