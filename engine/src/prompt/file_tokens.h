// Token counts of files and folders, as `qn tokens` shows them: a named file
// is counted whatever it holds; a folder stands for the files git tracks
// under it (and, when asked, the untracked ones git does not ignore; outside
// a repository, every file under it), where binary files are skipped (and
// reported) and links, submodules and files missing from the working tree
// are passed over.
// Counting runs on every core and touches nothing but the files, so callers
// may run it without holding any lock of theirs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "text.h"
#include "tokenizer/count.h"

namespace quarnet {

// One file to read, from the argument it came from.
struct TokenJob {
  size_t argument;   // index into the arguments
  std::string path;  // the argument, or the folder joined with the tracked path
  bool tracked;      // found under a folder rather than named
};

// What counting needs to know after the folders have been listed.
struct TokenPlan {
  std::vector<std::string> arguments;
  std::vector<bool> folder;                         // per argument
  std::vector<std::optional<std::string>> failure;  // per argument: a folder git could not list
  std::vector<uint64_t> untracked_left;             // per argument: untracked files not counted
  std::vector<bool> walked;                         // per argument: a folder outside any repository
  std::vector<TokenJob> jobs;                       // in argument order, each folder's files in git's order
};

// One line of the answer: a file, or a folder's total after its files.
struct TokenCount {
  size_t argument;
  std::string path;     // for display (invalid UTF-8 replaced)
  uint64_t tokens = 0;  // 0 for an empty file, a skipped binary file or a failure
  bool folder = false;  // the total of a folder argument
  bool binary = false;  // a tracked binary file, skipped
  std::optional<std::string> error;  // the file or folder could not be read or listed
  uint64_t untracked_left = 0;       // a folder's total: untracked files it leaves out
  bool walked = false;               // a folder's total: outside a repository, every file counted
};

// Stats each argument and lists the tracked files of the folders (this runs
// git, twice per folder), with the untracked ones git does not ignore when
// `untracked`. A folder outside any repository is walked instead (links
// are not followed).
TokenPlan plan_token_counts(const std::vector<std::string>& arguments, bool untracked = false);

// Reads and counts the planned files on up to `threads` threads (0: one per
// core). Per argument, in order: a named file's line, or a folder's file
// lines (binary files included, passed-over files left out) followed by its
// total line. Without `file_lines`, a folder's files have lines only when
// they are binary or could not be read.
std::vector<TokenCount> count_planned(const TokenPlan& plan, bool file_lines = true, unsigned threads = 0);

// The tokens of the text read from a descriptor (a file, a pipe, a
// terminal), read and counted a part at a time so that memory stays near
// one part whatever the length: the bytes with invalid UTF-8 replaced, 0
// for none.
class ReadCounter {
 public:
  static constexpr size_t kPart = size_t{1} << 20;
  // A binary file has a NUL among its first kHead bytes.
  static constexpr size_t kHead = 8000;

  enum class Outcome { Ended, Binary, Interrupted, Failed };

  // Reads `fd` to its end and counts what it reads. Binary (with
  // `skip_binary`): the first bytes are a binary file's, and nothing more
  // is read or counted. Interrupted: a signal stopped a read; what was read
  // is kept, and a call again goes on. Failed: the system's error text is
  // in `error`.
  Outcome read(int fd, bool skip_binary, std::string* error);

  // The tokens of everything read; then starts over.
  uint64_t finish();

 private:
  std::string buffer_;
  size_t filled_ = 0;
  bool started_ = false;
  LossyDecoder text_;
  TokenStream tokens_;
};

}  // namespace quarnet
