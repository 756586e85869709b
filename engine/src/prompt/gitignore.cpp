// The .gitignore reader and git's glob matcher.
#include "prompt/gitignore.h"

#include <cctype>
#include <cstring>

namespace quarnet {

namespace {

enum { kMatch = 0, kNoMatch = 1, kAbortAll = -1, kAbortToStarStar = -2 };

using uchar = unsigned char;

bool is_glob_special(uchar c) { return c == '*' || c == '?' || c == '[' || c == '\\'; }

bool class_matches(std::string_view name, uchar c) {
  if (name == "alnum") return std::isalnum(c);
  if (name == "alpha") return std::isalpha(c);
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return std::iscntrl(c);
  if (name == "digit") return std::isdigit(c);
  if (name == "graph") return std::isgraph(c);
  if (name == "lower") return std::islower(c);
  if (name == "print") return std::isprint(c);
  if (name == "punct") return std::ispunct(c);
  if (name == "space") return std::isspace(c);
  if (name == "upper") return std::isupper(c);
  if (name == "xdigit") return std::isxdigit(c);
  return false;
}

bool is_class_name(std::string_view name) {
  static const char* const kNames[] = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                                       "lower", "print", "punct", "space", "upper", "xdigit"};
  for (const char* n : kNames) {
    if (name == n) return true;
  }
  return false;
}

// Both strings are NUL-terminated. The recursion depth is bounded by the
// number of '*' in the pattern.
int match_here(const uchar* p, const uchar* text, const uchar* pattern_start, bool pathname) {
  uchar p_ch;
  for (; (p_ch = *p) != '\0'; text++, p++) {
    uchar t_ch = *text;
    if (t_ch == '\0' && p_ch != '*') return kAbortAll;
    switch (p_ch) {
      case '\\':
        // The next pattern character is taken literally (a trailing
        // backslash matches nothing).
        p_ch = *++p;
        [[fallthrough]];
      default:
        if (t_ch != p_ch) return kNoMatch;
        continue;
      case '?':
        if (pathname && t_ch == '/') return kNoMatch;
        continue;
      case '*': {
        bool match_slash;
        if (*++p == '*') {
          const uchar* prev_p = p - 2;
          while (*++p == '*') {
          }
          if ((prev_p < pattern_start || *prev_p == '/') &&
              (*p == '\0' || *p == '/' || (p[0] == '\\' && p[1] == '/'))) {
            // "**/" may match no directory at all: try the rest right here.
            if (p[0] == '/' && match_here(p + 1, text, pattern_start, pathname) == kMatch) return kMatch;
            match_slash = true;
          } else {
            match_slash = !pathname;  // a "**" not between slashes is a "*"
          }
        } else {
          match_slash = !pathname;
        }
        if (*p == '\0') {
          // A trailing "**" matches everything; a trailing "*" only what
          // has no further slash.
          if (!match_slash && std::strchr(reinterpret_cast<const char*>(text), '/')) return kNoMatch;
          return kMatch;
        }
        if (!match_slash && *p == '/') {
          // One "*" before a slash matches the rest of this component.
          const char* slash = std::strchr(reinterpret_cast<const char*>(text), '/');
          if (!slash) return kNoMatch;
          text = reinterpret_cast<const uchar*>(slash);
          break;  // the loop consumes the slash of both
        }
        for (;;) {
          if (t_ch == '\0') break;
          // Skip ahead to the next occurrence of a literal that follows the
          // star; without match_slash never past a slash.
          if (!is_glob_special(*p)) {
            p_ch = *p;
            while ((t_ch = *text) != '\0' && (match_slash || t_ch != '/')) {
              if (t_ch == p_ch) break;
              text++;
            }
            if (t_ch != p_ch) return kNoMatch;
          }
          int matched = match_here(p, text, pattern_start, pathname);
          if (matched != kNoMatch) {
            if (!match_slash || matched != kAbortToStarStar) return matched;
          } else if (!match_slash && t_ch == '/') {
            return kAbortToStarStar;
          }
          t_ch = *++text;
        }
        return kAbortAll;
      }
      case '[': {
        p_ch = *++p;
        if (p_ch == '^') p_ch = '!';
        bool negated = p_ch == '!';
        if (negated) p_ch = *++p;
        uchar prev_ch = 0;
        bool matched = false;
        do {
          if (!p_ch) return kAbortAll;
          if (p_ch == '\\') {
            p_ch = *++p;
            if (!p_ch) return kAbortAll;
            if (t_ch == p_ch) matched = true;
          } else if (p_ch == '-' && prev_ch && p[1] && p[1] != ']') {
            p_ch = *++p;
            if (p_ch == '\\') {
              p_ch = *++p;
              if (!p_ch) return kAbortAll;
            }
            if (t_ch <= p_ch && t_ch >= prev_ch) matched = true;
            p_ch = 0;  // a range cannot start another range
          } else if (p_ch == '[' && p[1] == ':') {
            const uchar* s = p += 2;
            while ((p_ch = *p) && p_ch != ']') p++;
            if (!p_ch) return kAbortAll;
            if (p - s - 1 < 0 || p[-1] != ':') {
              // No ":]": the "[" was an ordinary member of the set.
              p = s - 2;
              p_ch = '[';
              if (t_ch == p_ch) matched = true;
              continue;
            }
            std::string_view name(reinterpret_cast<const char*>(s), static_cast<size_t>(p - s - 1));
            if (!is_class_name(name)) return kAbortAll;
            if (class_matches(name, t_ch)) matched = true;
            p_ch = 0;
          } else if (t_ch == p_ch) {
            matched = true;
          }
        } while (prev_ch = p_ch, (p_ch = *++p) != ']');
        if (matched == negated || (pathname && t_ch == '/')) return kNoMatch;
        continue;
      }
    }
  }
  return *text ? kNoMatch : kMatch;
}

// Drops trailing spaces that are not escaped by a backslash.
void trim_trailing_spaces(std::string* s) {
  size_t last_space = std::string::npos;
  for (size_t i = 0; i < s->size(); ++i) {
    char c = (*s)[i];
    if (c == ' ') {
      if (last_space == std::string::npos) last_space = i;
    } else if (c == '\\') {
      if (++i == s->size()) return;
      last_space = std::string::npos;
    } else {
      last_space = std::string::npos;
    }
  }
  if (last_space != std::string::npos) s->resize(last_space);
}

}  // namespace

bool wildmatch(std::string_view pattern, std::string_view text, bool pathname) {
  // The matcher works on NUL-terminated text: like git, a pattern or path
  // holding a NUL byte ends there.
  std::string p(pattern), t(text);
  const auto* ps = reinterpret_cast<const uchar*>(p.c_str());
  return match_here(ps, reinterpret_cast<const uchar*>(t.c_str()), ps, pathname) == kMatch;
}

IgnoreRules IgnoreRules::parse(std::string_view text) {
  IgnoreRules rules;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string line(text.substr(0, nl));
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.empty() || line[0] == '#') continue;
    if (line.back() == '\r') line.pop_back();
    trim_trailing_spaces(&line);

    Pattern pat;
    std::string_view body = line;
    if (!body.empty() && body[0] == '!') {
      pat.negative = true;
      body.remove_prefix(1);
    }
    if (!body.empty() && body.back() == '/') {
      pat.dir_only = true;
      body.remove_suffix(1);
    }
    pat.basename = body.find('/') == std::string_view::npos;
    if (!body.empty() && body[0] == '/') body.remove_prefix(1);
    if (body.empty()) continue;  // nothing left that could match a name
    pat.text = std::string(body);
    rules.patterns_.push_back(std::move(pat));
  }
  return rules;
}

IgnoreRules IgnoreRules::of_patterns(const std::vector<std::string>& patterns) {
  std::string lines;
  for (const std::string& pattern : patterns) lines.append(pattern).append("\n");
  return parse(lines);
}

IgnoreRules::Verdict IgnoreRules::last_match(std::string_view path, bool is_dir) const {
  size_t slash = path.rfind('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (size_t i = patterns_.size(); i-- > 0;) {
    const Pattern& pat = patterns_[i];
    if (pat.dir_only && !is_dir) continue;
    bool hit = pat.basename ? wildmatch(pat.text, base, false) : wildmatch(pat.text, path, true);
    if (hit) return pat.negative ? Verdict::Included : Verdict::Ignored;
  }
  return Verdict::None;
}

bool IgnoreRules::is_ignored(std::string_view path, bool is_dir) const {
  if (patterns_.empty() || path.empty()) return false;
  // A file below an ignored directory stays ignored whatever later rules
  // say about the file itself.
  for (size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
    if (last_match(path.substr(0, slash), true) == Verdict::Ignored) return true;
  }
  return last_match(path, is_dir) == Verdict::Ignored;
}

}  // namespace quarnet
