// Token counts of files and folders, as `qn tokens` shows them: a named file
// is counted whatever it holds; a folder stands for the files git tracks
// under it, where binary files are skipped (and reported) and links,
// submodules and files missing from the working tree are passed over.
// Counting runs on every core and touches nothing but the files, so callers
// may run it without holding any lock of theirs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
};

// Stats each argument and lists the tracked files of the folders (this runs
// git, once per folder).
TokenPlan plan_token_counts(const std::vector<std::string>& arguments);

// Reads and counts the planned files on up to `threads` threads (0: one per
// core). Per argument, in order: a named file's line, or a folder's file
// lines (binary files included, passed-over files left out) followed by its
// total line.
std::vector<TokenCount> count_planned(const TokenPlan& plan, unsigned threads = 0);

// The tokens of a file's bytes: 0 for none, else the token count of the text
// with invalid UTF-8 replaced.
uint64_t count_file_text(const std::string& bytes);

// Whether bytes look like a binary file: a NUL among the first 8000.
bool looks_binary(const std::string& bytes);

}  // namespace quarnet
