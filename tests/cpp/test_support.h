// Test support: temporary folders, files, scoped environment variables, and
// real git repositories with a bare origin, made through the shell.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "process.h"

namespace quarnet::testing {

// Runs a shell script in `cwd` with a fixed git identity; fails the test on
// a non-zero exit and returns the standard output.
inline std::string sh(const std::string& cwd, const std::string& script) {
  ProcessSpec spec;
  spec.argv = {"sh", "-c", "set -e\n" + script};
  spec.cwd = cwd;
  spec.env = {{"GIT_AUTHOR_NAME", "T"},     {"GIT_AUTHOR_EMAIL", "t@example.com"},
              {"GIT_COMMITTER_NAME", "T"},  {"GIT_COMMITTER_EMAIL", "t@example.com"},
              {"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}};
  auto r = run_process(spec);
  EXPECT_TRUE(r.ok() && r->status.success()) << script << "\n" << (r.ok() ? r->err : r.error().text());
  return r.ok() ? r->out : "";
}

// A temporary folder removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/quarnet-test-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { sh("/", "rm -rf '" + path_ + "'"); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Sets (or, with nullopt, unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Writes `text` to `path`, creating the folders above it.
inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// <tmp>/origin.git (bare) and <tmp>/repo on main with one pushed commit.
inline std::string make_repo(const TempDir& tmp) {
  sh(tmp.path(),
     "git init -q --bare -b main origin.git\n"
     "git init -q -b main repo && cd repo\n"
     "echo hi > README.md && git add . && git commit -qm init\n"
     "git remote add origin ../origin.git && git push -q -u origin main\n"
     "git remote set-head origin main\n");
  return tmp.path() + "/repo";
}

}  // namespace quarnet::testing
