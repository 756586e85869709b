// Clearing scratch/ without crossing into another file system.
#include "scratch.h"

#include <fcntl.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/sysmacros.h>
#endif

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

namespace quarnet {

namespace {

namespace fs = std::filesystem;

OpsError io_error(const std::error_code& ec) { return OpsError::io(SysError{ec.value()}.text()); }

// Which mount a path (not followed if a link) lies on.
struct Place {
  dev_t device = 0;
  std::optional<uint64_t> mount_id;  // where the system tells
  bool mount_root = false;           // the path is where a mount is attached
};

std::optional<Place> place_of(const fs::path& path) {
  Place place;
#if defined(__linux__) && defined(STATX_MNT_ID)
  struct statx sx;
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_MNT_ID, &sx) == 0) {
    place.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    if (sx.stx_mask & STATX_MNT_ID) place.mount_id = sx.stx_mnt_id;
    place.mount_root = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    return place;
  }
#endif
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  place.device = st.st_dev;
  return place;
}

// Whether `path` lies on another mount than its folder: another device, or
// (for a bind mount, which keeps the device) another mount of the same one.
bool crosses(const Place& inside, const Place& folder) {
  if (inside.mount_root || inside.device != folder.device) return true;
  return inside.mount_id && folder.mount_id && *inside.mount_id != *folder.mount_id;
}

bool holds_git(const fs::path& dir) {
  std::error_code ec;
  return fs::symlink_status(dir / ".git", ec).type() != fs::file_type::not_found && !ec;
}

class Clearing {
 public:
  explicit Clearing(fs::path worktree) : worktree_(std::move(worktree)) {}

  // Removes `entry` with what it holds, except what is left in place;
  // false when something was left in it (it stays too).
  Result<bool, OpsError> remove(const fs::path& entry, const Place& folder) {
    std::optional<Place> place = place_of(entry);
    if (!place) return err(io_error(std::error_code(errno, std::generic_category())));
    if (crosses(*place, folder)) return leave(entry, "another file system");
    std::error_code ec;
    if (fs::symlink_status(entry, ec).type() != fs::file_type::directory) {
      fs::remove(entry, ec);
      if (ec) return err(io_error(ec));
      return true;
    }
    if (holds_git(entry)) return leave(entry, "a git repository");
    QN_TRY_ASSIGN(bool emptied, remove_inside(entry, *place));
    if (!emptied) return false;
    fs::remove(entry, ec);
    if (ec) return err(io_error(ec));
    return true;
  }

  // Removes what `dir` holds; false when something was left.
  Result<bool, OpsError> remove_inside(const fs::path& dir, const Place& place) {
    QN_TRY_ASSIGN(std::vector<fs::path> entries, list(dir));
    bool all = true;
    for (const fs::path& entry : entries) {
      QN_TRY_ASSIGN(bool gone, remove(entry, place));
      all = all && gone;
    }
    return all;
  }

  static Result<std::vector<fs::path>, OpsError> list(const fs::path& dir) {
    std::vector<fs::path> entries;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    if (ec) return err(io_error(ec));
    std::sort(entries.begin(), entries.end());
    return entries;
  }

  bool leave(const fs::path& entry, const char* reason) {
    left_.push_back({entry.lexically_relative(worktree_).generic_string(), reason});
    return false;
  }

  std::vector<LeftEntry> take_left() { return std::move(left_); }

 private:
  fs::path worktree_;
  std::vector<LeftEntry> left_;
};

}  // namespace

Result<ScratchClearing, OpsError> clear_scratch(const std::string& worktree) {
  const fs::path top = worktree;
  const fs::path scratch = top / "scratch";
  ScratchClearing result;
  std::error_code ec;
  // A scratch that is a link (or not a folder) has no entries of this
  // worktree to remove; following it could delete files anywhere.
  if (fs::symlink_status(scratch, ec).type() != fs::file_type::directory) return result;
  QN_TRY_ASSIGN(std::vector<fs::path> entries, Clearing::list(scratch));
  result.had_entries = !entries.empty();
  if (entries.empty()) return result;

  Clearing clearing(top);
  std::optional<Place> worktree_place = place_of(top);
  std::optional<Place> scratch_place = place_of(scratch);
  if (!worktree_place || !scratch_place) return err(io_error(std::error_code(errno, std::generic_category())));
  if (crosses(*scratch_place, *worktree_place)) {
    // scratch/ itself is mounted from elsewhere: none of it is the worktree's.
    clearing.leave(scratch, "another file system");
  } else {
    QN_TRY_STATUS(clearing.remove_inside(scratch, *scratch_place));
  }
  result.left = clearing.take_left();
  return result;
}

}  // namespace quarnet
