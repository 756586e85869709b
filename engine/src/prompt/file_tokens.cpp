// Counting the tokens of many files at once: a shared index hands the files
// to worker threads one at a time, so a few large files do not hold up the
// rest, and each result lands in its own slot.
#include "prompt/file_tokens.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include "git/tracked_files.h"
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

FileResult count_one(const TokenJob& job) {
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
  auto bytes = read_regular_file(job.path);
  if (!bytes.ok()) {
    r.kind = FileResult::Kind::Failed;
    r.error = bytes.error();
    return r;
  }
  if (job.tracked && looks_binary(*bytes)) {
    r.kind = FileResult::Kind::Binary;
    return r;
  }
  r.tokens = count_file_text(*bytes);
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
      for (size_t i; (i = next.fetch_add(1)) < jobs.size();) results[i] = count_one(jobs[i]);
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

bool looks_binary(const std::string& bytes) {
  return std::memchr(bytes.data(), '\0', std::min<size_t>(bytes.size(), 8000)) != nullptr;
}

uint64_t count_file_text(const std::string& bytes) {
  if (bytes.empty()) return 0;
  return is_valid_utf8(bytes) ? count_tokens(bytes) : count_tokens(decode_lossy(bytes));
}

TokenPlan plan_token_counts(const std::vector<std::string>& arguments) {
  TokenPlan plan;
  plan.arguments = arguments;
  plan.folder.assign(arguments.size(), false);
  plan.failure.assign(arguments.size(), std::nullopt);
  for (size_t a = 0; a < arguments.size(); ++a) {
    const std::string& path = arguments[a];
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      plan.folder[a] = true;
      // git reads the folder as the value of -C; "./" keeps a name that
      // begins with a dash from looking like an option all the same.
      auto listed = tracked_files(path[0] == '-' ? "./" + path : path);
      if (!listed.ok()) {
        const GitError& e = listed.error();
        std::string why = trim(e.stderr_text);
        plan.failure[a] = why.empty() ? e.display() : e.display() + ": " + why;
        continue;
      }
      for (const std::string& rel : *listed) plan.jobs.push_back({a, joined(path, rel), true});
    } else {
      plan.jobs.push_back({a, path, false});
    }
  }
  return plan;
}

std::vector<TokenCount> count_planned(const TokenPlan& plan, unsigned threads) {
  std::vector<FileResult> results = count_all(plan.jobs, threads);
  std::vector<TokenCount> out;
  size_t j = 0;
  for (size_t a = 0; a < plan.arguments.size(); ++a) {
    uint64_t total = 0;
    for (; j < plan.jobs.size() && plan.jobs[j].argument == a; ++j) {
      const FileResult& r = results[j];
      if (r.kind == FileResult::Kind::PassedOver) continue;
      TokenCount line{a, decode_lossy(plan.jobs[j].path), r.tokens, false, r.kind == FileResult::Kind::Binary, {}};
      if (r.kind == FileResult::Kind::Failed) line.error = r.error;
      total += r.tokens;
      out.push_back(std::move(line));
    }
    if (plan.folder[a]) out.push_back({a, decode_lossy(plan.arguments[a]), total, true, false, plan.failure[a]});
  }
  return out;
}

}  // namespace quarnet
