// Whole-file reads of regular files.
#include "text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "error.h"
#include "text.h"
#include "unique_fd.h"

namespace quarnet {

// Checks the type with fstat on the descriptor it opened, not on the path, so the check applies to
// the file actually being read; a directory gets the EISDIR text and every other non-regular type
// a fixed message.
Result<UniqueFd, std::string> open_regular_file(const std::string& path) {
  // Non-blocking, so that opening a named pipe cannot wait for a writer.
  UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!f.valid()) return err(SysError::last().text());
  struct stat st;
  if (::fstat(f.get(), &st) != 0) return err(SysError::last().text());
  if (S_ISDIR(st.st_mode)) return err(SysError{EISDIR}.text());
  if (!S_ISREG(st.st_mode)) return err(std::string("not a regular file"));
  return f;
}

Result<std::string, std::string> read_regular_file(const std::string& path, size_t max_bytes) {
  QN_TRY_ASSIGN(UniqueFd f, open_regular_file(path));
  struct stat st;
  if (::fstat(f.get(), &st) != 0) return err(SysError::last().text());
  // A file already larger than max_bytes is rejected before any read; the check inside the loop
  // covers a file that grows while it is read.
  if (static_cast<unsigned long long>(st.st_size) > max_bytes) return err(SysError{EFBIG}.text());

  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(f.get(), buf, sizeof buf);
    if (n < 0) {
      // A read interrupted by a signal is retried instead of failing the whole read.
      if (errno == EINTR) continue;
      return err(SysError::last().text());
    }
    // Zero bytes means end of file, so a file that shrank since fstat just yields fewer bytes.
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > max_bytes) return err(SysError{EFBIG}.text());  // grew while read
  }
  return out;
}

Result<std::string, std::string> read_text_file(const std::string& path, size_t max_bytes) {
  QN_TRY_ASSIGN(std::string out, read_regular_file(path, max_bytes));
  // UTF-8 is checked only after the read succeeds, so an oversized file reports the size error
  // instead.
  if (!is_valid_utf8(out)) return err(std::string("file is not valid UTF-8"));
  return out;
}

}  // namespace quarnet
