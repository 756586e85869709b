// Branch names: fields separated by NUL bytes are a template and the values
// of its placeholders; each value also goes through the part sanitiser.
#include "fuzz_target.h"
#include "git/branch_names.h"

using namespace quarnet;

namespace {

bool sanitized(const std::string& part) {
  if (part.empty() || part.front() == '-' || part.back() == '-') return false;
  if (part.find("--") != std::string::npos) return false;
  for (char c : part) {
    bool kept = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
    if (!kept) return false;
  }
  return true;
}

}  // namespace

QUARNET_FUZZ_TARGET(branch_template) {
  auto f = fuzz::fields(input, 6);
  BranchNameParts parts{std::string(f[1]), std::string(f[2]), std::string(f[3]), std::string(f[4]),
                        std::string(f[5])};
  std::string name = fill_branch_template(f[0], parts);
  if (f[0].find('{') == std::string_view::npos) fuzz::check(name == f[0], "a template without placeholders stays");
  for (std::string_view part : f) {
    std::string s = sanitize_branch_part(part);
    fuzz::check(sanitized(s), "a sanitised part is lower-case letters, digits, '_', '.' and single inner '-'");
    fuzz::check(sanitize_branch_part(s) == s, "sanitising twice changes nothing");
  }
}
