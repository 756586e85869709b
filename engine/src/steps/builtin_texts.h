// The built-in step and direction texts. Their Markdown sources live in
// builtin/steps and builtin/directions; the build embeds them as byte strings
// (see builtin_texts.cmake), and the two tables are built on first use.
#pragma once

#include <cstddef>
#include <map>
#include <string_view>

namespace quarnet {

// One embedded file: its name (the file name without ".md") and its bytes.
struct BuiltinText {
  std::string_view name;
  std::string_view text;
};

// Defined in the generated source, sorted by name.
extern const BuiltinText kBuiltinStepTexts[];
extern const size_t kBuiltinStepTextCount;
extern const BuiltinText kBuiltinDirectionTexts[];
extern const size_t kBuiltinDirectionTextCount;

using BuiltinTable = std::map<std::string_view, std::string_view, std::less<>>;

// Name to text; filled once, never changed.
const BuiltinTable& builtin_steps();
const BuiltinTable& builtin_directions();

}  // namespace quarnet
