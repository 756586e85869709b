// Program lookup on PATH.
#include "program_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace quarnet {

namespace {

// stat follows symbolic links, so a link to an executable counts; the regular-file test rejects
// directories, which access(X_OK) alone passes when they are searchable.
bool is_executable_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string default_search_path() {
  // With no buffer, confstr returns the size needed including the terminating NUL, or 0 when the
  // system has no value.
  size_t n = ::confstr(_CS_PATH, nullptr, 0);
  if (n == 0) return "/bin:/usr/bin";
  std::string buf(n, '\0');
  ::confstr(_CS_PATH, buf.data(), n);
  // Drops the terminating NUL that n counts.
  buf.resize(n - 1);
  return buf;
}

}  // namespace

std::optional<std::string> find_program(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    if (is_executable_file(path)) return path;
    return std::nullopt;
  }
  const char* env = std::getenv("PATH");
  const std::string search = env ? env : default_search_path();
  size_t start = 0;
  for (;;) {
    size_t colon = search.find(':', start);
    std::string dir = search.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    // For PATH "/usr/bin::/bin" the second entry is empty and yields "./name".
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + std::string(name);
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string::npos) return std::nullopt;
    start = colon + 1;
  }
}

}  // namespace quarnet
