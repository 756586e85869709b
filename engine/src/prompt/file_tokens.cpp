// Counting the tokens of many files at once: a shared index hands the files
// to worker threads one at a time, so a few large files do not hold up the
// rest, and each result lands in its own slot.
#include "prompt/file_tokens.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>

#include "git/tracked_files.h"
#include "git/worktree_root.h"
#include "text.h"
#include "text_file.h"
#include "tokenizer/count.h"

namespace quarnet {

namespace {

// What reading one file gave.
struct FileResult {
  enum class Kind { Counted, Binary, PassedOver, Failed } kind = Kind::Counted;
  uint64_t tokens = 0;
  std::string error;
};

FileResult count_one(const TokenJob& job, ReadCounter& counter) {
  FileResult r;
  struct stat st;
  if (job.tracked) {
    // The index lists links, submodules and files since deleted; only the
    // regular files themselves are read, and a link is never followed.
    if (::lstat(job.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      r.kind = FileResult::Kind::PassedOver;
      return r;
    }
  } else if (::stat(job.path.c_str(), &st) != 0) {
    // The system's own words, as other file tools print them.
    r.kind = FileResult::Kind::Failed;
    r.error = std::strerror(errno);
    return r;
  }
  auto file = open_regular_file(job.path);
  if (!file.ok()) {
    r.kind = FileResult::Kind::Failed;
    r.error = file.error();
    return r;
  }
  ReadCounter::Outcome outcome;
  // A regular file's reads are not interrupted by signals, but a read
  // that was is simply made again.
  while ((outcome = counter.read(file->get(), job.tracked, &r.error)) == ReadCounter::Outcome::Interrupted) {
  }
  const uint64_t tokens = counter.finish();
  if (outcome == ReadCounter::Outcome::Failed) {
    r.kind = FileResult::Kind::Failed;
  } else if (outcome == ReadCounter::Outcome::Binary) {
    r.kind = FileResult::Kind::Binary;
  } else {
    r.tokens = tokens;
  }
  return r;
}

std::vector<FileResult> count_all(const std::vector<TokenJob>& jobs, unsigned threads) {
  std::vector<FileResult> results(jobs.size());
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  threads = static_cast<unsigned>(std::min<size_t>(threads, jobs.size()));
  std::atomic<size_t> next{0};
  std::exception_ptr fault;
  std::mutex fault_lock;
  auto work = [&]() {
    try {
      ReadCounter counter;  // one read buffer for all the thread's files
      for (size_t i; (i = next.fetch_add(1)) < jobs.size();) results[i] = count_one(jobs[i], counter);
    } catch (...) {
      std::lock_guard<std::mutex> hold(fault_lock);
      if (!fault) fault = std::current_exception();
      next = jobs.size();
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  if (fault) std::rethrow_exception(fault);
  return results;
}

// The path a tracked file is shown and read by: under "." just its own.
std::string joined(const std::string& folder, const std::string& rel) {
  if (folder == ".") return rel;
  return folder.back() == '/' ? folder + rel : folder + "/" + rel;
}

}  // namespace

ReadCounter::Outcome ReadCounter::read(int fd, bool skip_binary, std::string* error) {
  if (buffer_.size() != kPart) buffer_.resize(kPart);
  for (;;) {
    const ssize_t n = ::read(fd, buffer_.data() + filled_, kPart - filled_);
    if (n < 0) {
      if (errno == EINTR) return Outcome::Interrupted;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // A descriptor left non-blocking (a pipe or a terminal shared with
        // another program): wait until it has something to read.
        struct pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, -1) < 0 && errno == EINTR) return Outcome::Interrupted;
        continue;
      }
      *error = std::strerror(errno);
      return Outcome::Failed;
    }
    filled_ += static_cast<size_t>(n);
    const bool ended = n == 0;
    // The head decides whether a file is binary before the rest is read.
    if (!started_ && filled_ < kHead && !ended) continue;
    if (!started_) {
      started_ = true;
      if (skip_binary && std::memchr(buffer_.data(), '\0', std::min(filled_, kHead))) {
        filled_ = 0;
        return Outcome::Binary;
      }
    }
    if (filled_ == kPart || ended) {
      tokens_.add(text_.decode(std::string_view(buffer_.data(), filled_), ended));
      filled_ = 0;
    }
    if (ended) return Outcome::Ended;
  }
}

uint64_t ReadCounter::finish() {
  if (filled_) tokens_.add(text_.decode(std::string_view(buffer_.data(), filled_), true));
  text_.decode({}, true);  // drops a sequence cut short by a failed read
  filled_ = 0;
  started_ = false;
  return tokens_.finish();
}

namespace {

// Every regular file and link under `folder`, relative to it and sorted,
// without descending into links or into a ".git".
std::vector<std::string> walk_folder(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<std::string> found;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    const fs::file_type type = it->symlink_status(type_ec).type();
    if (type == fs::file_type::directory && it->path().filename() == ".git") {
      it.disable_recursion_pending();
    } else if (type == fs::file_type::regular || type == fs::file_type::symlink) {
      found.push_back(fs::relative(it->path(), folder, type_ec).string());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

TokenPlan plan_token_counts(const std::vector<std::string>& arguments, bool untracked) {
  TokenPlan plan;
  plan.arguments = arguments;
  plan.folder.assign(arguments.size(), false);
  plan.failure.assign(arguments.size(), std::nullopt);
  plan.untracked_left.assign(arguments.size(), 0);
  plan.walked.assign(arguments.size(), false);
  for (size_t a = 0; a < arguments.size(); ++a) {
    const std::string& path = arguments[a];
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      plan.folder[a] = true;
      // git reads the folder as the value of -C; "./" keeps a name that
      // begins with a dash from looking like an option all the same.
      const std::string dir = path[0] == '-' ? "./" + path : path;
      auto top = worktree_top_level(dir);
      if (top.ok() && !*top) {
        plan.walked[a] = true;
        for (const std::string& rel : walk_folder(dir)) plan.jobs.push_back({a, joined(path, rel), true});
        continue;
      }
      auto listed = tracked_files(dir);
      if (!listed.ok()) {
        const GitError& e = listed.error();
        std::string why = trim(e.stderr_text);
        plan.failure[a] = why.empty() ? e.display() : e.display() + ": " + why;
        continue;
      }
      std::vector<std::string> files = std::move(listed).value();
      if (auto others = untracked_files(dir); others.ok()) {
        if (untracked) {
          files.insert(files.end(), others->begin(), others->end());
          std::sort(files.begin(), files.end());
        } else {
          plan.untracked_left[a] = others->size();
        }
      }
      for (const std::string& rel : files) plan.jobs.push_back({a, joined(path, rel), true});
    } else {
      plan.jobs.push_back({a, path, false});
    }
  }
  return plan;
}

std::vector<TokenCount> count_planned(const TokenPlan& plan, bool file_lines, unsigned threads) {
  std::vector<FileResult> results = count_all(plan.jobs, threads);
  std::vector<TokenCount> out;
  size_t j = 0;
  for (size_t a = 0; a < plan.arguments.size(); ++a) {
    uint64_t total = 0;
    for (; j < plan.jobs.size() && plan.jobs[j].argument == a; ++j) {
      const FileResult& r = results[j];
      if (r.kind == FileResult::Kind::PassedOver) continue;
      total += r.tokens;
      if (!file_lines && plan.jobs[j].tracked && r.kind == FileResult::Kind::Counted) continue;
      TokenCount line{a, decode_lossy(plan.jobs[j].path), r.tokens, false, r.kind == FileResult::Kind::Binary, {},
                      0, false};
      if (r.kind == FileResult::Kind::Failed) line.error = r.error;
      out.push_back(std::move(line));
    }
    if (plan.folder[a]) {
      out.push_back({a, decode_lossy(plan.arguments[a]), total, true, false, plan.failure[a], plan.untracked_left[a],
                     plan.walked[a]});
    }
  }
  return out;
}

}  // namespace quarnet
