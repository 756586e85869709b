// Replays the committed corpus of every fuzz target (seed inputs and the
// inputs of crashes once found) through the target in the unit tests, so a
// fixed crash stays fixed without a fuzzing run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "fuzz_target.h"

namespace quarnet::fuzz {

namespace {

std::map<std::string, Target>& registry() {
  static std::map<std::string, Target> targets;
  return targets;
}

namespace fs = std::filesystem;

const fs::path kCorpusRoot = fs::path(QUARNET_SOURCE_DIR) / "tests" / "fuzz" / "corpus";

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

bool register_target(const char* name, Target target) {
  registry().emplace(name, target);
  return true;
}

// Every target has a corpus folder and every corpus folder a target.
TEST(FuzzCorpus, FoldersMatchTargets) {
  std::set<std::string> folders;
  for (const auto& entry : fs::directory_iterator(kCorpusRoot))
    if (entry.is_directory()) folders.insert(entry.path().filename().string());
  std::set<std::string> targets;
  for (const auto& [name, target] : registry()) targets.insert(name);
  EXPECT_EQ(folders, targets);
}

TEST(FuzzCorpus, EveryInputPasses) {
  for (const auto& [name, target] : registry()) {
    size_t inputs = 0;
    for (const auto& entry : fs::recursive_directory_iterator(kCorpusRoot / name)) {
      if (!entry.is_regular_file()) continue;
      ++inputs;
      try {
        target(read_bytes(entry.path()));
      } catch (const CheckFailed& failed) {
        ADD_FAILURE() << entry.path().string() << ": " << failed.what;
      }
    }
    EXPECT_GT(inputs, 0u) << "no corpus for " << name;
  }
}

}  // namespace quarnet::fuzz
