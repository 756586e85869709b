// The .gitignore matcher against git itself: for each table entry a fresh
// repository whose only ignore rules are that .gitignore, the listed paths
// created on disk, and `git check-ignore --no-index` as the oracle.
#include "prompt/gitignore.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "process.h"
#include "test_support.h"

namespace quarnet {
namespace {

namespace fs = std::filesystem;

struct IgnoreCase {
  const char* name;
  std::string gitignore;
  // Paths to create and query; a trailing "/" makes a directory.
  std::vector<std::string> paths;
};

void PrintTo(const IgnoreCase& c, std::ostream* os) { *os << c.name; }

class GitignoreOracle : public ::testing::TestWithParam<IgnoreCase> {
 protected:
  ProcessResult git(std::vector<std::string> args) {
    ProcessSpec spec;
    spec.argv = {"git", "-c", "core.excludesFile=/dev/null", "-c", "core.ignoreCase=false"};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.cwd = dir_.string();
    spec.env = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}, {"HOME", dir_.string()}};
    auto r = run_process(spec);
    EXPECT_TRUE(r.ok());
    return r.ok() ? r.value() : ProcessResult{};
  }

  testing::TempDir tmp_;
  fs::path dir_{tmp_.path()};
};

TEST_P(GitignoreOracle, AgreesWithGitCheckIgnore) {
  const IgnoreCase& c = GetParam();
  ASSERT_TRUE(git({"init", "-q"}).status.success());
  std::ofstream(dir_ / ".gitignore", std::ios::binary) << c.gitignore;

  std::vector<std::string> queries;
  std::set<std::string> dirs;
  for (std::string p : c.paths) {
    bool is_dir = !p.empty() && p.back() == '/';
    if (is_dir) p.pop_back();
    fs::create_directories((dir_ / p).parent_path());
    if (is_dir) {
      fs::create_directories(dir_ / p);
      dirs.insert(p);
    } else {
      std::ofstream(dir_ / p) << "x";
    }
    queries.push_back(p);
  }

  // One query per path: exit 0 means ignored, 1 not ignored (asking one at
  // a time keeps names with tabs or quotes free of git's path quoting).
  std::set<std::string> by_git;
  for (const std::string& q : queries) {
    ProcessResult out = git({"check-ignore", "-q", "--no-index", "--", q});
    ASSERT_TRUE(!out.status.signaled && out.status.code <= 1) << q << ": " << out.err;
    if (out.status.code == 0) by_git.insert(q);
  }

  IgnoreRules rules = IgnoreRules::parse(c.gitignore);
  for (const std::string& q : queries) {
    bool ours = rules.is_ignored(q, dirs.count(q) > 0);
    EXPECT_EQ(ours, by_git.count(q) > 0) << "path '" << q << "' with rules:\n" << c.gitignore;
  }
}

const IgnoreCase kCases[] = {
    {"BasenameGlob", "*.log\n", {"a.log", "d/b.log", "d/e/c.log", "log", "a.log.txt", ".log", "x.LOG"}},
    {"AnchoredByLeadingSlash", "/build\n", {"build/x.o", "src/build/y.o", "buildx"}},
    {"DirectoryOnly", "out/\n", {"out/a", "src/out/b", "x/out", "outer/c"}},
    {"AnchoredByMiddleSlash", "doc/frotz\n", {"doc/frotz", "a/doc/frotz", "doc/frotz2"}},
    {"LeadingStarStar", "**/foo\n", {"foo", "x/foo", "x/y/foo", "xfoo", "foo2/z"}},
    {"TrailingStarStar", "abc/**\n", {"abc/", "abc/z", "abc/x/y", "abcd/x", "z/abc/x"}},
    {"MiddleStarStar", "a/**/b\n", {"a/b", "a/x/b", "a/x/y/b", "ab", "a/xb", "c/a/b"}},
    {"StarStarNotBetweenSlashes", "a**b\nx/**y\n", {"aqb", "ax/yb", "x/y", "x/qy", "x/q/y"}},
    {"StarStopsAtSlash", "src/*.c\n", {"src/a.c", "src/x/b.c", "lib/src/c.c"}},
    {"StarBeforeSlash", "*/keep\n", {"a/keep", "a/b/keep", "keep"}},
    {"Negation", "*.txt\n!keep.txt\n", {"a.txt", "keep.txt", "d/keep.txt", "d/a.txt"}},
    {"LastRuleWins", "!keep.txt\n*.txt\n", {"keep.txt", "a.txt"}},
    {"NoReincludeBelowIgnoredDir", "logs/\n!logs/important.log\n", {"logs/important.log", "logs/other.log"}},
    {"ReincludeDirThenIgnoreInside", "/data/*\n!/data/keep/\n/data/keep/*.tmp\n",
     {"data/keep/x", "data/keep/y.tmp", "data/drop/x", "data/file"}},
    {"Whitelist", "*\n!*/\n!*.md\n", {"a.md", "b.txt", "d/c.md", "d/e.txt"}},
    {"Escapes", "\\#hash\n\\!bang\ntrail\\ \nq\\?\n", {"#hash", "!bang", "trail ", "trail", "q?", "qx"}},
    {"TrailingSpacesTrimmed", "sp  \ntab\t\n", {"sp", "sp  ", "tab", "tab\t"}},
    {"Brackets", "[abc].c\n[!x]y\n[^q]w\n[a-c]z\n[[:digit:]]n\n[]]b\n[a-]m\n",
     {"a.c", "d.c", "ay", "xy", "qw", "rw", "bz", "dz", "5n", "xn", "]b", "-m", "am", "bm"}},
    {"BracketNeverMatchesSlash", "a[/]b\na?c\n", {"a/b", "a/c"}},
    {"UnclosedBracketAndBadClass", "[abc\n[[:nope:]]x\n", {"[abc", "a", "ax"}},
    {"QuestionMark", "?.md\n", {"a.md", "ab.md", "d/a.md", ".md"}},
    {"CommentsBlankLinesAndCrlf", "# comment\r\n\r\n*.tmp\r\n  \n", {"a.tmp", "# comment", "b"}},
    {"ByteOrderMark", "\xEF\xBB\xBF*.bom\n", {"x.bom"}},
    {"DirOnlyWildcard", "tmp*/\n", {"tmp1/f", "tmpfile", "a/tmp2/g"}},
    {"NoFinalNewline", "*.o", {"a.o", "b.c"}},
    {"CaseSensitive", "README\n", {"README", "readme"}},
    {"StarStarVariants", "**\n!**/keep\n/**/deep\nq/**/\n***/tri\n",
     {"any", "d/keep", "keep", "a/deep", "deep", "q/r/s", "q/", "a/b/tri"}},
    {"BackslashBeforeOrdinaryChar", "\\a\\b.txt\n[!a-c]x\n", {"ab.txt", "\\a\\b.txt", "ax", "dx"}},
    {"DirectoryQueried", "cache/\n/only-root/\n", {"cache/", "a/cache/", "only-root/", "a/only-root/"}},
};

INSTANTIATE_TEST_SUITE_P(Prompt, GitignoreOracle, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<IgnoreCase>& info) { return info.param.name; });

}  // namespace
}  // namespace quarnet
