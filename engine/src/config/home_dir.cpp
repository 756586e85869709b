// Finds the user's home directory from the environment or the account record.
#include "config/home_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace quarnet {

std::optional<std::string> home_directory() {
  const char* env = std::getenv("HOME");
  // An empty HOME counts as unset, and the account record is asked instead.
  if (env && *env) return std::string(env);

  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may give no size hint (-1); 4096 bytes is the starting buffer then.
  std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 4096);
  for (;;) {
    passwd record;
    passwd* found = nullptr;
    int rc = getpwuid_r(getuid(), &record, buf.data(), buf.size(), &found);
    // ERANGE means the buffer is too small. It is doubled until it would pass 1 MiB; after that
    // the error ends the search with nullopt.
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || !found || !found->pw_dir || !*found->pw_dir) return std::nullopt;
    return std::string(found->pw_dir);
  }
}

}  // namespace quarnet
