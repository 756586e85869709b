// The refusal of option-like names.
#include "git/arguments.h"

namespace quarnet {

Status<GitError> refuse_option_like(std::initializer_list<NamedArgument> arguments) {
  for (const NamedArgument& a : arguments) {
    if (!a.value.empty() && a.value[0] == '-') {
      return err(GitError::io("invalid argument: " + std::string(a.name) + " '" + a.value + "' begins with '-'"));
    }
  }
  return {};
}

}  // namespace quarnet
