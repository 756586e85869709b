// Names for new branches: a template filled with the user, the task name,
// date stamps and a random word pair (e.g. "build-bot.add-oauth.20240131_1405.ember-sonata").
#pragma once

#include <string>
#include <string_view>

#include "error.h"
#include "result.h"

namespace quarnet {

// Lower-cases ASCII capitals, keeps ASCII letters, digits, "_", "-" and ".",
// turns every other run of characters into one "-", drops "-" at both ends
// and collapses repeated "-". Never empty: "user" when nothing is left.
std::string sanitize_branch_part(std::string_view text);

// One word of each fixed list joined by "-", e.g. "ember-sonata", drawn from a
// per-thread generator seeded from the operating system.
std::string random_word_pair();

// The values a template's placeholders stand for.
struct BranchNameParts {
  std::string name;       // {name}
  std::string user;       // {user}
  std::string timestamp;  // {timestamp} and {ts}
  std::string date;       // {date}
  std::string words;      // {words}
};

// Replaces every {name}, {user}, {timestamp}, {ts}, {date} and {words} in
// turn; all other characters stay as they are.
std::string fill_branch_template(std::string_view tmpl, const BranchNameParts& parts);

// The branch name for task `name`, by the template `tmpl` (the configured
// one, or the configuration's default). The user is `git config user.name`
// run in `repository`, else $USER, else "user"; times are local. The template
// "{name}" alone runs nothing. GitError::Io only when git cannot be started.
Result<std::string, GitError> generate_branch_name(const std::string& name, const std::string& tmpl,
                                                   const std::string& repository);

}  // namespace quarnet
