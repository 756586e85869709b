// Branch, remote, ref and path arguments reach git as plain words of its
// command line, where one that begins with "-" would be read as an option
// ("--upload-pack=CMD" runs CMD). Such a value is refused before any git
// starts; git accepts no branch or ref name that begins with "-", so no real
// name is refused.
#pragma once

#include <initializer_list>
#include <string>

#include "error.h"
#include "result.h"

namespace quarnet {

struct NamedArgument {
  const char* name;  // the parameter's name, e.g. "branch"
  const std::string& value;
};

// GitError::Io "invalid argument: branch '--upload-pack=x' begins with '-'"
// for the first value that begins with "-".
Status<GitError> refuse_option_like(std::initializer_list<NamedArgument> arguments);

}  // namespace quarnet
