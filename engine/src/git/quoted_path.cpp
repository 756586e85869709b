// Undoing git's C-style quoting of paths.
#include "git/quoted_path.h"

namespace quarnet {

std::string unquote_path(std::string_view line) {
  if (line.size() < 2 || line.front() != '"' || line.back() != '"') return std::string(line);
  std::string_view body = line.substr(1, line.size() - 2);
  std::string out;
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c == '"') return std::string(line);  // an unescaped quote inside: not git's quoting
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (++i == body.size()) return std::string(line);
    char e = body[i];
    switch (e) {
      case 'a': out.push_back('\a'); break;
      case 'b': out.push_back('\b'); break;
      case 't': out.push_back('\t'); break;
      case 'n': out.push_back('\n'); break;
      case 'v': out.push_back('\v'); break;
      case 'f': out.push_back('\f'); break;
      case 'r': out.push_back('\r'); break;
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      default: {
        // Three octal digits, the first 0 to 3: one byte.
        if (e < '0' || e > '3' || body.size() - i < 3) return std::string(line);
        int value = 0;
        for (size_t k = 0; k < 3; ++k) {
          char d = body[i + k];
          if (d < '0' || d > '7') return std::string(line);
          value = value * 8 + (d - '0');
        }
        out.push_back(static_cast<char>(value));
        i += 2;
      }
    }
  }
  return out;
}

}  // namespace quarnet
