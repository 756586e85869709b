// Ignore rules read from one .gitignore file, matched the way git matches
// them: "**" across directories, "!" negation, a trailing "/" for
// directories only, anchoring by a slash, backslash escapes, bracket
// expressions, and no file re-included below an ignored directory.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quarnet {

class IgnoreRules {
 public:
  IgnoreRules() = default;

  // Parses the text of a .gitignore at the root of the paths to be matched.
  // Blank lines and comments are skipped; a pattern that can never match is
  // kept but never matches, as in git.
  static IgnoreRules parse(std::string_view text);
  // The rules of a list of patterns, each one line of such a file.
  static IgnoreRules of_patterns(const std::vector<std::string>& patterns);

  // Whether `path` (relative to the file's folder, '/'-separated, without
  // "./" or "..") is ignored: a parent directory is ignored, or the last
  // rule matching the path itself is not a negation.
  bool is_ignored(std::string_view path, bool is_dir) const;

  size_t size() const { return patterns_.size(); }

 private:
  struct Pattern {
    std::string text;       // without "!", the trailing "/" and a leading "/"
    bool negative = false;  // "!pattern"
    bool dir_only = false;  // "pattern/"
    bool basename = false;  // no slash: matched against the last component
  };
  enum class Verdict { None, Ignored, Included };
  Verdict last_match(std::string_view path, bool is_dir) const;

  std::vector<Pattern> patterns_;
};

// Glob matching with git's rules. With `pathname`, '*', '?' and brackets do
// not match '/', and "**" between slashes matches any number of directories.
bool wildmatch(std::string_view pattern, std::string_view text, bool pathname);

}  // namespace quarnet
