// Branch names: the sanitiser, the word pairs, the template language, and the
// user name from git, $USER or the fixed fallback, with times in local time.
#include "git/branch_names.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <regex>
#include <set>
#include <string>

#include "test_support.h"

namespace quarnet {
namespace {

using testing::make_repo;
using testing::sh;
using testing::TempDir;
using testing::ScopedEnv;

TEST(BranchNames, Sanitize) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The cases pin the sanitiser down by example: "Fix Login Page!" gives "fix-login-page" with the
  // trailing "!" gone, "--a--b--" and "a - b" both give "a-b" because a run of separators shrinks
  // to one dash and dashes at the ends go, dots and underscores survive as in "a__b..c", non-ASCII
  // bytes leave nothing at the ends, and an input that ends up empty, such as "" or "---", becomes
  // "user".
  for (const Case& c : {Case{"Fix Login Page!", "fix-login-page"}, Case{"--a--b--", "a-b"},
                        Case{"caf\xC3\xA9", "caf"}, Case{"\xE6\x97\xA5\xE6\x9C\xAC", "user"},
                        Case{"build.2_final", "build.2_final"}, Case{"", "user"}, Case{"---", "user"},
                        Case{"feature/Add OAuth", "feature-add-oauth"}, Case{"a - b", "a-b"},
                        Case{"\xC3\x89t\xC3\xA9 plan", "t-plan"}, Case{"a__b..c", "a__b..c"},
                        Case{"  Build Bot  ", "build-bot"}}) {
    // Streaming the input names the failing case; otherwise the loop reports only this check's
    // line.
    EXPECT_EQ(sanitize_branch_part(c.in), c.out) << c.in;
  }
}

TEST(BranchNames, WordPairsComeFromTheTwoListsAndCoverThem) {
  const std::set<std::string> first = {"aurora", "cascade", "crystal", "drift", "echo",  "ember",  "fern",
                                       "flume",  "frost",   "glade",   "grove", "haze",  "ivy",    "jade",
                                       "luna",   "mist",    "nova",    "opal",  "petal", "prism",  "rain",
                                       "ripple", "sage",    "shade",   "spark", "star",  "stone",  "storm",
                                       "tide",   "vale",    "wave",    "wisp",  "wren",  "zephyr"};
  const std::set<std::string> second = {"allegro", "aria",   "ballad", "cadence", "canon",   "chord", "coda",
                                        "duet",    "forte",  "fugue",  "harmony", "hymn",    "lilt",  "lyric",
                                        "melody",  "motif",  "opus",   "prelude", "refrain", "rondo", "sonata",
                                        "tempo",   "trill",  "tune",   "verse",   "waltz"};
  std::set<std::string> seen_first, seen_second;
  for (int i = 0; i < 3000; ++i) {
    std::string pair = random_word_pair();
    // Splitting at the first dash works only while no word in either list contains a dash.
    size_t dash = pair.find('-');
    ASSERT_NE(dash, std::string::npos) << pair;
    seen_first.insert(pair.substr(0, dash));
    seen_second.insert(pair.substr(dash + 1));
  }
  // 3000 draws miss a given word with probability below 1e-38.
  EXPECT_EQ(seen_first, first);
  EXPECT_EQ(seen_second, second);
}

TEST(BranchNames, TemplateFilling) {
  // The fields are given in the order name, user, timestamp, date, words, as the expected outputs
  // below show.
  BranchNameParts parts{"add-oauth", "build-bot", "20240131_1405", "20240131", "ember-sonata"};
  struct Case {
    const char* tmpl;
    const char* out;
  };
  // Besides plain substitution, the cases show that {ts} is another name for {timestamp}, a
  // placeholder may appear twice, text without braces passes through, and an unknown name such as
  // {nam} or an unclosed {user stays as written.
  for (const Case& c : {Case{"{user}.{name}.{timestamp}.{words}", "build-bot.add-oauth.20240131_1405.ember-sonata"},
                        Case{"{user}/{name}", "build-bot/add-oauth"},
                        Case{"{name}-{ts}-{date}", "add-oauth-20240131_1405-20240131"},
                        Case{"release", "release"}, Case{"{name}.{name}", "add-oauth.add-oauth"},
                        Case{"feature/{name}/{words}", "feature/add-oauth/ember-sonata"},
                        Case{"{nam}{user", "{nam}{user"}}) {
    EXPECT_EQ(fill_branch_template(c.tmpl, parts), c.out) << c.tmpl;
  }
}

// Environment for the user-name run: no system or global git configuration.
class BranchNameGeneration : public ::testing::Test {
 protected:
  // Members are built in declaration order, so tmp_ is declared first and its path exists before
  // the variables below use it.
  TempDir tmp_;
  // HOME and XDG_CONFIG_HOME point at the empty temporary directory, so git finds no global
  // configuration, and GIT_CONFIG_NOSYSTEM skips the system file; only a repository's own
  // user.name can then supply {user}.
  ScopedEnv home_{"HOME", tmp_.path()};
  ScopedEnv xdg_{"XDG_CONFIG_HOME", tmp_.path()};
  ScopedEnv nosystem_{"GIT_CONFIG_NOSYSTEM", "1"};
};

// The local date and time as the generator formats them, read just before and
// just after the call, so a minute boundary between them is tolerated.
std::string local_stamp(const char* format) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // The formats used here produce thirteen characters, such as 20240131_1405, so 32 bytes suffice
  // and strftime does not return 0.
  char buf[32];
  return std::string(buf, std::strftime(buf, sizeof buf, format, &tm));
}

TEST_F(BranchNameGeneration, DefaultTemplateWithGitUserNameAndLocalTime) {
  std::string repo = make_repo(tmp_);
  sh(repo, "git config user.name 'Build Bot'");
  // Fourteen hours ahead of UTC: the stamps must follow TZ, not UTC.
  ScopedEnv tz("TZ", "QNT-14");
  // POSIX does not require localtime_r to reread TZ, so tzset makes both local_stamp and the
  // generator see the new zone.
  tzset();
  std::string before = local_stamp("%Y%m%d_%H%M");
  auto name = generate_branch_name("Add OAuth", "{user}.{name}.{timestamp}.{words}", repo);
  std::string after = local_stamp("%Y%m%d_%H%M");
  ASSERT_TRUE(name.ok()) << name.error().display();
  std::smatch m;
  // The pattern pins the sanitised user and name and captures the stamp and the word pair, so only
  // the stamp is left to compare.
  ASSERT_TRUE(std::regex_match(*name, m, std::regex(R"(build-bot\.add-oauth\.(\d{8}_\d{4})\.([a-z]+-[a-z]+))")))
      << *name;
  // Either reading is accepted: if a minute ends between the two calls, the generator's stamp
  // equals one of them.
  EXPECT_TRUE(m[1] == before || m[1] == after) << m[1] << " not local time " << before;
}

TEST_F(BranchNameGeneration, TimestampAndDatePlaceholders) {
  std::string repo = make_repo(tmp_);
  auto name = generate_branch_name("Add OAuth", "{name}-{ts}-{date}", repo);
  ASSERT_TRUE(name.ok());
  EXPECT_TRUE(std::regex_match(*name, std::regex(R"(add-oauth-\d{8}_\d{4}-\d{8})"))) << *name;
  // "add-oauth-" is 10 characters and the 13-character stamp ends at index 22, followed by a dash
  // at 23, so the stamp's date is at 10..17 and {date} is at 24..31.
  EXPECT_EQ(name->substr(10, 8), name->substr(24, 8));  // same day (barring midnight)
}

TEST_F(BranchNameGeneration, NameOnlyTemplateRunsNothing) {
  TempDir empty_path;
  // With PATH set to an empty directory, git cannot be started, so success shows that a template
  // without {user} does not run it.
  ScopedEnv path("PATH", empty_path.path());  // git could not be started
  auto name = generate_branch_name("Add OAuth", "{name}", tmp_.path());
  ASSERT_TRUE(name.ok()) << name.error().display();
  EXPECT_EQ(*name, "add-oauth");
  // An empty description sanitises to the fallback, so {name} on its own never produces an empty
  // branch.
  EXPECT_EQ(generate_branch_name("", "{name}", tmp_.path()).value(), "user");
}

TEST_F(BranchNameGeneration, MissingGitIsAnIoError) {
  TempDir empty_path;
  ScopedEnv path("PATH", empty_path.path());
  // {user} needs git, and failing to start git is returned as an error rather than replaced by a
  // fallback name.
  auto name = generate_branch_name("x", "{user}", tmp_.path());
  ASSERT_FALSE(name.ok());
  EXPECT_EQ(name.error().kind, GitError::Kind::Io);
  // The display text carries the system message and number of ENOENT, the errno that a missing
  // program gives.
  EXPECT_EQ(name.error().display(), "io error: No such file or directory (os error 2)");
}

TEST_F(BranchNameGeneration, UserFallsBackToTheEnvironmentThenUser) {
  // tmp_ is no repository and no git configuration names a user.
  const std::string tmpl = "{user}/{name}";
  {
    ScopedEnv user("USER", "Jane Doe");
    // With no repository and no configured name, $USER is used and sanitised like any other part,
    // so the space becomes a dash.
    EXPECT_EQ(generate_branch_name("Fix", tmpl, tmp_.path()).value(), "jane-doe/fix");
  }
  {
    ScopedEnv user("USER", std::nullopt);
    // With USER given no value, only the fallback "user" remains.
    EXPECT_EQ(generate_branch_name("Fix", tmpl, tmp_.path()).value(), "user/fix");
  }
  {
    ScopedEnv user("USER", "\xFF\xFE");
    // Bytes that sanitise to nothing make the user part fall back to "user", and the empty
    // description does the same for the name part.
    EXPECT_EQ(generate_branch_name("", tmpl, tmp_.path()).value(), "user/user");
  }
}

}  // namespace
}  // namespace quarnet
