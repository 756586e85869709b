// The configuration: YAML reading (core-schema scalars, tags, limits on
// hostile documents), the merge of the home and repository files, the schema
// with its defaults, and the fall-back to the default record on any problem.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "config/config.h"
#include "config/config_report.h"
#include "config/config_schema.h"
#include "text_file.h"
#include "config/yaml_tree.h"
#include "test_support.h"

namespace quarnet {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::ScopedEnv;
using testing::write_file;
using Kind = YamlNode::Kind;

// Parses doc and returns the value under key "v". A parse failure is recorded and gives null. A
// missing key gives a node tagged "missing" instead, so it can never pass for the Null that "v: "
// with nothing after it must produce.
YamlNode value_of(const std::string& doc) {
  auto r = parse_yaml(doc);
  EXPECT_TRUE(r.ok()) << doc << ": " << (r.ok() ? "" : r.error());
  if (!r.ok()) return YamlNode::null();
  const YamlNode* v = r->find("v");
  return v ? *v : YamlNode::tagged("missing", YamlNode::null());
}

// ---- YAML reading ----------------------------------------------------------

struct ScalarCase {
  const char* yaml;  // the text after "v: "
  Kind kind;
  std::string text;  // String: the value; Int: signed decimal; Bool: true/false
};

class PlainScalars : public ::testing::TestWithParam<ScalarCase> {};

TEST_P(PlainScalars, ResolveByTheCoreSchema) {
  const ScalarCase& c = GetParam();
  YamlNode v = value_of(std::string("v: ") + c.yaml);
  ASSERT_EQ(v.kind, c.kind) << c.yaml << " read as " << v.describe();
  switch (c.kind) {
    case Kind::String: EXPECT_EQ(v.text, c.text); break;
    case Kind::Bool: EXPECT_EQ(v.boolean ? "true" : "false", c.text); break;
    // Sign and magnitude are read separately and joined back as text, so "-0" passes only if its
    // negative flag is clear, and "+7" only if the plus sign is dropped.
    case Kind::Int: EXPECT_EQ((v.negative ? "-" : "") + std::to_string(v.magnitude), c.text); break;
    case Kind::Float:
      // NaN compares unequal even to itself, so it is recognised with isnan rather than EXPECT_EQ.
      if (c.text == "nan") {
        EXPECT_TRUE(std::isnan(v.number));
      } else {
        // std::stod reads "inf" and "-inf" as infinities, which EXPECT_EQ compares exactly.
        EXPECT_EQ(v.number, std::stod(c.text)) << c.yaml;
      }
      break;
    default: break;
  }
}

// The cases follow the YAML 1.2 core schema: only true and false, in three spellings, are
// booleans; yes and on stay strings; 0o and 0x give octal and hex but take no sign; underscores
// and 0b are not numbers; 18446744073709551615 is the largest Int, and one more becomes a Float.
// Quotes, !!str and the bare ! tag make a string, while !!int, !!float and !!bool convert their
// text.
INSTANTIATE_TEST_SUITE_P(
    Config, PlainScalars,
    ::testing::Values(
        ScalarCase{"true", Kind::Bool, "true"}, ScalarCase{"True", Kind::Bool, "true"},
        ScalarCase{"FALSE", Kind::Bool, "false"}, ScalarCase{"yes", Kind::String, "yes"},
        ScalarCase{"on", Kind::String, "on"}, ScalarCase{"tRue", Kind::String, "tRue"},
        ScalarCase{"null", Kind::Null, ""}, ScalarCase{"~", Kind::Null, ""}, ScalarCase{"", Kind::Null, ""},
        ScalarCase{"NULL", Kind::Null, ""}, ScalarCase{"'true'", Kind::String, "true"},
        ScalarCase{"\"12\"", Kind::String, "12"}, ScalarCase{"''", Kind::String, ""},
        ScalarCase{"42", Kind::Int, "42"}, ScalarCase{"-7", Kind::Int, "-7"}, ScalarCase{"+7", Kind::Int, "7"},
        ScalarCase{"007", Kind::Int, "7"}, ScalarCase{"-0", Kind::Int, "0"},
        ScalarCase{"0o17", Kind::Int, "15"}, ScalarCase{"0x1F", Kind::Int, "31"},
        ScalarCase{"18446744073709551615", Kind::Int, "18446744073709551615"},
        ScalarCase{"18446744073709551616", Kind::Float, "18446744073709551616"},
        ScalarCase{"0o18", Kind::String, "0o18"}, ScalarCase{"0x", Kind::String, "0x"},
        ScalarCase{"-0x1", Kind::String, "-0x1"}, ScalarCase{"1_000", Kind::String, "1_000"},
        ScalarCase{"0b101", Kind::String, "0b101"}, ScalarCase{"1.5", Kind::Float, "1.5"},
        ScalarCase{".5", Kind::Float, "0.5"}, ScalarCase{"1.", Kind::Float, "1"},
        ScalarCase{"-2.5e3", Kind::Float, "-2500"}, ScalarCase{"1e3", Kind::Float, "1000"},
        ScalarCase{".inf", Kind::Float, "inf"}, ScalarCase{"-.Inf", Kind::Float, "-inf"},
        ScalarCase{".NaN", Kind::Float, "nan"}, ScalarCase{"1.2.3", Kind::String, "1.2.3"},
        ScalarCase{"e3", Kind::String, "e3"}, ScalarCase{"!!str 12", Kind::String, "12"},
        ScalarCase{"! true", Kind::String, "true"}, ScalarCase{"!!int \"12\"", Kind::Int, "12"},
        ScalarCase{"!!float 3", Kind::Float, "3"}, ScalarCase{"!!bool True", Kind::Bool, "true"}));

// A non-standard tag keeps its text in the node and wraps the value as resolved without the tag,
// so "!local 12" still holds an Int. A standard tag such as !!seq leaves no wrapper.
TEST(ConfigYaml, OtherTagsWrapTheUntaggedValue) {
  YamlNode v = value_of("v: !local 12");
  ASSERT_EQ(v.kind, Kind::Tagged);
  EXPECT_EQ(v.text, "!local");
  EXPECT_EQ(v.untagged().kind, Kind::Int);
  YamlNode seq = value_of("v: !!seq [a]");
  EXPECT_EQ(seq.kind, Kind::Sequence);
  YamlNode map = value_of("v: !thing {a: 1}");
  ASSERT_EQ(map.kind, Kind::Tagged);
  EXPECT_NE(map.untagged().find("a"), nullptr);
}

TEST(ConfigYaml, EmptyStreamIsNullAndAnchorsExpand) {
  // A view of no storage at all (a default string_view) is empty too.
  for (std::string_view doc : {std::string_view(), std::string_view(""), std::string_view("# only a comment\n"),
                               std::string_view("---\n")}) {
    auto r = parse_yaml(doc);
    ASSERT_TRUE(r.ok()) << doc;
    EXPECT_EQ(r->kind, Kind::Null) << doc;
  }
  auto r = parse_yaml("base: &b [x, y]\ncopy: *b\n");
  ASSERT_TRUE(r.ok()) << r.error();
  // An alias yields the anchored node itself, not a copy with equal content, so both keys report
  // one identity.
  EXPECT_EQ(r->find("copy")->identity(), r->find("base")->identity());
}

TEST(ConfigYaml, MalformedDocumentsAreErrors) {
  struct Case {
    const char* doc;
    const char* message_part;
  };
  // Each failure must mention its message part. The cases are an unclosed flow sequence (a line),
  // a second document, an alias with no anchor, a repeated key, an !!int tag on text that is not
  // an integer, an alias inside the node its own anchor is still naming, and a raw control
  // character inside double quotes.
  for (const Case& c : {Case{"a: [b\n", "line"}, Case{"a: 1\n---\nb: 2\n", "single document"},
                        Case{"a: *nowhere\n", "unknown alias"}, Case{"a: 1\na: 2\n", "duplicate mapping key"},
                        Case{"v: !!int twelve\n", "!!int"}, Case{"a: &x [*x]\n", "unknown alias"},
                        Case{"a: \"\x01\"\n", "control characters"}}) {
    auto r = parse_yaml(c.doc);
    ASSERT_FALSE(r.ok()) << c.doc;
    EXPECT_NE(r.error().find(c.message_part), std::string::npos) << c.doc << " -> " << r.error();
  }
}

// The classic alias bomb: nine levels of ten aliases would expand to 10^9
// strings.
std::string alias_bomb() {
  // Level a0 holds ten strings and each later level holds ten aliases of the one before. Every
  // level multiplies the expansion by ten while the document text stays short.
  std::string doc = "a0: &a0 [\"lol\", \"lol\", \"lol\", \"lol\", \"lol\", \"lol\", \"lol\", \"lol\", \"lol\", \"lol\"]\n";
  for (int i = 1; i <= 9; ++i) {
    std::string prev = "*a" + std::to_string(i - 1);
    doc += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int k = 0; k < 10; ++k) doc += (k ? ", " : "") + prev;
    doc += "]\n";
  }
  return doc;
}

struct HostileCase {
  const char* name;
  std::function<std::string()> doc;
  const char* message_part;
};

class HostileDocuments : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileDocuments, AreRejectedAsParseErrors) {
  auto r = parse_yaml(GetParam().doc());
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find(GetParam().message_part), std::string::npos) << r.error();
}

INSTANTIATE_TEST_SUITE_P(
    Config, HostileDocuments,
    ::testing::Values(
        HostileCase{"AliasBomb", alias_bomb, "aliases expand"},
        HostileCase{"LargeScalarAliasedOften",
                    [] {
                      // There are only eight aliases, but each copies a scalar of 1 << 20 =
                      // 1048576 bytes, so here the expansion comes from the size of what is copied
                      // rather than from the number of aliases.
                      std::string doc = "a: &a \"" + std::string(1 << 20, 'x') + "\"\nb: [";
                      for (int i = 0; i < 8; ++i) doc += "*a, ";
                      return doc + "]\n";
                    },
                    "aliases expand"},
        HostileCase{"DeepFlowSequence",
                    [] { return std::string(100000, '[') + std::string(100000, ']'); }, "nest deeper"},
        HostileCase{"DeepFlowMapping",
                    [] {
                      std::string doc;
                      // Each "{a: " opens one more mapping level, and the 5000 closing braces end
                      // them all around the final 1.
                      for (int i = 0; i < 5000; ++i) doc += "{a: ";
                      return doc + "1" + std::string(5000, '}');
                    },
                    "nest deeper"},
        HostileCase{"DeepBlockSequence",
                    [] {
                      std::string doc;
                      // Line i is a lone dash indented 2*i spaces, so each item opens a sequence
                      // one level deeper than the one before, 2000 levels in all.
                      for (int i = 0; i < 2000; ++i) doc += std::string(i * 2, ' ') + "-\n";
                      return doc;
                    },
                    "nest deeper"},
        HostileCase{"AliasDeepensNesting",
                    [] {
                      // The anchored value is 200 levels deep and its alias sits under 100 more,
                      // so the depth check has to count the levels an alias brings in, not only
                      // the brackets written around it.
                      std::string inner = std::string(200, '[') + std::string(200, ']');
                      return "a: &d " + inner + "\nb: " + std::string(100, '[') + "*d" + std::string(100, ']') + "\n";
                    },
                    "nest deeper"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigYaml, NestingUpToTheBoundIsAccepted) {
  size_t depth = kYamlMaxDepth;
  // Exactly kYamlMaxDepth nested sequences must still parse, so the bound is inclusive and the
  // deep cases above fail only beyond it.
  auto r = parse_yaml(std::string(depth, '[') + std::string(depth, ']'));
  EXPECT_TRUE(r.ok()) << r.error();
}

// ---- Showing values -----------------------------------------------------------

// A record shown as YAML flow text reads back as the same record.
Config shown_and_read(const Config& c) {
  // The record is rendered as one flow text, parsed, and read back through the schema. Any failure
  // is reported and gives the default record, so the caller's comparison fails as well.
  auto parsed = parse_yaml(config_to_yaml(c).flow_text());
  EXPECT_TRUE(parsed.ok()) << config_to_yaml(c).flow_text();
  auto read = config_from_yaml(parsed.ok() ? parsed.value() : YamlNode::null());
  EXPECT_TRUE(read.ok()) << (read.ok() ? "" : read.error());
  return read.ok() ? read.value() : Config{};
}

TEST(ConfigShow, EveryRecordReadsBackAsItself) {
  EXPECT_EQ(shown_and_read(Config{}), Config{});
  Config c;
  // Texts a YAML reader would take apart unless they are quoted and escaped.
  c.agent_model = "codex:\"o3\" \\ # not a comment";
  // Raw control bytes, a tab, a newline and several multi-byte sequences must be escaped or kept
  // inside quotes, so the text stays on one line and reads back unchanged.
  c.land = "line one\nline two\ttab \x01\x7f \xc2\x85 \xe2\x80\xa8 \xe2\x80\xa9 caf\xc3\xa9";
  // Unquoted, these would read as a boolean, a null, a sequence item and a mapping.
  c.context = {"true", "", "- dash", "{a: b}"};
  c.ide = {false, true, "ws"};
  c.direction = std::vector<std::string>{"craft"};
  // The string "null" must come back as that string, not as a missing area.
  c.area = "null";
  // The second summary leaves tokens unset, and that must survive the round trip rather than turn
  // into a number.
  c.summaries = {{"s", 5, "m"}, {"t", std::nullopt, "gemini"}};
  c.skill_sources = {{"n", "p", "x"}};
  c.branch_names = BranchNameConfig{"{name}"};
  c.autoprune = {true, 0};
  // UINT64_MAX is the largest value that still reads as an Int; one more would come back as a
  // Float.
  c.budgets = {1, 2, UINT64_MAX};
  EXPECT_EQ(shown_and_read(c), c);
  // One line, keys plain where they read back as themselves.
  std::string text = config_to_yaml(c).flow_text();
  // flow_text puts no line break in its output, even for the newline inside land.
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  // rfind at position 0 tests for a prefix: agent_model comes first with its quote and backslash
  // escaped, and yolo follows it.
  EXPECT_EQ(text.rfind("{agent_model: \"codex:\\\"o3\\\" \\\\ # not a comment\", yolo: false", 0), 0u) << text;
}

// ---- Loading and merging ----------------------------------------------------

class ConfigFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both directories must exist before any file is written into them.
    fs::create_directories(home_);
    fs::create_directories(repo_);
  }
  // The home file is found through $HOME, which home_env_ points at home_.
  void write_home(const std::string& text) { write_file(fs::path(home_) / ".qn" / "config.yaml", text); }
  void write_repo(const std::string& text) { write_file(repo_config(), text); }
  std::string repo_config() const { return repo_ + "/.qn/config.yaml"; }
  // Requires a successful load that found a configuration. Otherwise the failure is recorded and
  // the default record returned, so the caller's field checks fail as well.
  Config load() {
    auto r = load_config(repo_);
    EXPECT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r.ok() && r->has_value()) << "no configuration";
    return r.ok() && r->has_value() ? **r : Config{};
  }

  TempDir tmp_;
  // Members are initialised in declaration order, so tmp_ exists before these paths and the HOME
  // value are built from it.
  std::string home_ = tmp_.path() + "/home";
  std::string repo_ = tmp_.path() + "/repo";
  ScopedEnv home_env_{"HOME", home_};
};

TEST_F(ConfigFiles, NoFileGivesNoConfigurationAndTheDefaults) {
  auto r = load_config(repo_);
  ASSERT_TRUE(r.ok());
  // A load that finds no file succeeds with no record, which callers can tell apart from a read or
  // validation failure.
  EXPECT_FALSE(r->has_value());
  Config c = load_config_or_default(repo_);
  EXPECT_EQ(c, Config{});
  EXPECT_EQ(c.agent_model, "claude:opus");
  EXPECT_EQ(c.land, "gh");
  EXPECT_TRUE(c.qndocs && c.diff_files && c.include_quarnet_doc);
  EXPECT_FALSE(c.yolo || c.chrome || c.push || c.pr || c.diff || c.paste);
  EXPECT_EQ(c.summary_tokens, 10000u);
  EXPECT_FALSE(c.branch_names.has_value());
  // Missing autoprune and budgets keys give zeros, unlike the values that a present but empty key
  // gets in the cases below.
  EXPECT_EQ(c.autoprune, (AutopruneConfig{false, 0}));
  EXPECT_EQ(c.budgets, (BudgetConfig{0, 0, 0}));
  EXPECT_EQ(c.ide, (IdeConfig{true, true, std::nullopt}));
  // The record of an empty mapping is the default record.
  EXPECT_EQ(config_from_yaml(YamlNode::mapping()).value(), Config{});
}

TEST_F(ConfigFiles, BlankFilesCountAsMissing) {
  for (const char* blank : {"", "\n\n\n", " \t\r\n", "\xE3\x80\x80\n"}) {  // the last: ideographic space
    write_home(blank);
    write_repo(blank);
    auto r = load_config(repo_);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(r->has_value()) << "blank: " << blank;
  }
  // The repository file is still blank from the loop, so the home value alone decides.
  write_home("agent_model: home-model\n");
  EXPECT_EQ(load().agent_model, "home-model");
}

struct MergeCase {
  const char* name;
  const char* home;
  const char* repo;
  std::function<void(const Config&)> check;
};

class ConfigMerge : public ConfigFiles, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(ConfigMerge, CombinesHomeAndRepository) {
  // An empty text means no file is written; the check looks only at its first character.
  if (*GetParam().home) write_home(GetParam().home);
  if (*GetParam().repo) write_repo(GetParam().repo);
  GetParam().check(load());
}

using Strings = std::vector<std::string>;

// The YAML trees are merged before the schema reads them. context, exclude, summaries and
// skill_sources concatenate with home first, while every other key, nested mappings included, is
// replaced whole. A repository null replaces a list, a home string is replaced rather than joined
// (its wrong type never reaches validation), keys compare by value with tags ignored, and a home
// root that is not a mapping is skipped.
INSTANTIATE_TEST_SUITE_P(
    Config, ConfigMerge,
    ::testing::Values(
        MergeCase{"ListsConcatenateHomeFirst", "context: [a]\nexclude: [x]\n", "context: [b]\nexclude: [y, z]\n",
                  [](const Config& c) {
                    EXPECT_EQ(c.context, (Strings{"a", "b"}));
                    EXPECT_EQ(c.exclude, (Strings{"x", "y", "z"}));
                  }},
        MergeCase{"RecordListsConcatenate",
                  "summaries: [{path: h}]\nskill_sources: [{name: n, prefix: p, path: h}]\n",
                  "summaries: [{path: r, tokens: 5, model: m}]\nskill_sources: [{name: n2, prefix: p2, path: r}]\n",
                  [](const Config& c) {
                    ASSERT_EQ(c.summaries.size(), 2u);
                    // A summary without tokens leaves them unset and takes "gemini" as its model.
                    EXPECT_EQ(c.summaries[0], (SummaryConfig{"h", std::nullopt, "gemini"}));
                    EXPECT_EQ(c.summaries[1], (SummaryConfig{"r", 5, "m"}));
                    ASSERT_EQ(c.skill_sources.size(), 2u);
                    EXPECT_EQ(c.skill_sources[1], (SkillSourceConfig{"n2", "p2", "r"}));
                  }},
        MergeCase{"OtherListsAreReplaced", "interactive: [a]\ndirection: [a]\n", "interactive: [b]\ndirection: [b]\n",
                  [](const Config& c) {
                    EXPECT_EQ(c.interactive, (Strings{"b"}));
                    EXPECT_EQ(c.direction, (Strings{"b"}));
                  }},
        MergeCase{"ScalarsAreReplaced", "area: x\nyolo: true\n", "area: y\n",
                  [](const Config& c) {
                    EXPECT_EQ(c.area, "y");
                    // yolo survives because the repository file does not mention it.
                    EXPECT_TRUE(c.yolo);
                  }},
        MergeCase{"NestedMappingsAreReplacedWhole", "ide: {workspace: w}\nbudgets: {area: 1}\n",
                  "ide: {warp: false}\nbudgets: {docs: 2}\n",
                  [](const Config& c) {
                    // The repository's ide replaces the home one, so workspace w is lost and the
                    // fields not given take their defaults. budgets likewise loses area 1 and
                    // takes 50000 and 20000 from the mapping defaults.
                    EXPECT_EQ(c.ide, (IdeConfig{false, true, std::nullopt}));
                    EXPECT_EQ(c.budgets, (BudgetConfig{50000, 2, 20000}));
                  }},
        MergeCase{"HomeStringIsNotConcatenated", "context: a\n", "context: [b]\n",
                  [](const Config& c) { EXPECT_EQ(c.context, (Strings{"b"})); }},
        MergeCase{"RepositoryNullReplacesHomeList", "context: [a]\n", "context: null\n",
                  [](const Config& c) { EXPECT_TRUE(c.context.empty()); }},
        MergeCase{"TaggedKeyComparesByItsValue", "context: [a]\n", "!k context: [b]\n!k area: y\n",
                  [](const Config& c) {
                    // The tag on the repository key does not stop it from matching the home
                    // context, so the two lists still join.
                    EXPECT_EQ(c.context, (Strings{"a", "b"}));
                    EXPECT_EQ(c.area, "y");
                  }},
        MergeCase{"HomeOnly", "agent_model: codex\n", "",
                  [](const Config& c) { EXPECT_EQ(c.agent_model, "codex"); }},
        MergeCase{"RepositoryOnly", "", "agent_model: gemini\n",
                  [](const Config& c) { EXPECT_EQ(c.agent_model, "gemini"); }},
        MergeCase{"HomeNotAMappingIsIgnored", "- a\n- b\n", "land: local\n",
                  [](const Config& c) { EXPECT_EQ(c.land, "local"); }},
        MergeCase{"AnchorsInAFile", "", "base: &l [a, b]\ncontext: *l\nexclude: *l\n",
                  [](const Config& c) { EXPECT_EQ(c.exclude, (Strings{"a", "b"})); }}),
    [](const auto& info) { return std::string(info.param.name); });

struct ValueCase {
  const char* name;
  const char* repo;
  std::function<void(const Config&)> check;
};

class ConfigValues : public ConfigFiles, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(ConfigValues, ReadBySchema) {
  // Only the repository file is written, so the home file never contributes here.
  write_repo(GetParam().repo);
  GetParam().check(load());
}

// Missing budgets and autoprune keys give zeros, but a present key fills in from its own defaults:
// 50000, 30000 and 20000 for an empty budgets mapping, and a 60-second interval for any autoprune
// form that does not give one.
INSTANTIATE_TEST_SUITE_P(
    Config, ConfigValues,
    ::testing::Values(
        ValueCase{"EmptyBudgetsTakeMappingDefaults", "budgets: {}\n",
                  [](const Config& c) { EXPECT_EQ(c.budgets, (BudgetConfig{50000, 30000, 20000})); }},
        ValueCase{"AbsentBudgetsAreZero", "yolo: true\n",
                  [](const Config& c) { EXPECT_EQ(c.budgets, (BudgetConfig{0, 0, 0})); }},
        ValueCase{"AutopruneTrue", "autoprune: true\n",
                  [](const Config& c) { EXPECT_EQ(c.autoprune, (AutopruneConfig{true, 60})); }},
        ValueCase{"AutopruneFalse", "autoprune: false\n",
                  [](const Config& c) { EXPECT_EQ(c.autoprune, (AutopruneConfig{false, 60})); }},
        ValueCase{"AutopruneMappingEnabled", "autoprune: {enabled: true}\n",
                  [](const Config& c) { EXPECT_EQ(c.autoprune, (AutopruneConfig{true, 60})); }},
        ValueCase{"AutopruneMappingInterval", "autoprune:\n  poll_interval_seconds: 5\n",
                  [](const Config& c) { EXPECT_EQ(c.autoprune, (AutopruneConfig{false, 5})); }},
        ValueCase{"NullDirectionIsNone", "direction: null\ncontext:\n",
                  [](const Config& c) {
                    // A null direction means no value at all, while a context key with nothing
                    // after it reads as an empty list.
                    EXPECT_FALSE(c.direction.has_value());
                    EXPECT_TRUE(c.context.empty());
                  }},
        ValueCase{"BranchNamesSchemaUnderscore", "branch_names: {schema_: \"{name}\"}\n",
                  [](const Config& c) { EXPECT_EQ(c.branch_names, (BranchNameConfig{"{name}"})); }},
        ValueCase{"BranchNamesSchema", "branch_names: {schema: \"{name}\"}\n",
                  [](const Config& c) { EXPECT_EQ(c.branch_names, (BranchNameConfig{"{name}"})); }},
        ValueCase{"BranchNamesWithoutSchema", "branch_names: {}\n",
                  [](const Config& c) { EXPECT_EQ(c.branch_names, BranchNameConfig{}); }},
        ValueCase{"UnknownKeysIgnored", "theme: dark\nide: {colour: 3}\nqndocs: false\n",
                  [](const Config& c) {
                    // Unknown keys are skipped at the top level and inside ide, and the known
                    // qndocs beside them still applies.
                    EXPECT_FALSE(c.qndocs);
                    EXPECT_EQ(c.ide, IdeConfig{});
                  }},
        ValueCase{"IntegerForms", "summary_tokens: 0x10\nbudgets: {area: 0o17, docs: 18446744073709551615}\n",
                  [](const Config& c) {
                    // 0x10 is 16 and 0o17 is 15, and the largest 64-bit value is read without
                    // loss.
                    EXPECT_EQ(c.summary_tokens, 16u);
                    EXPECT_EQ(c.budgets.area, 15u);
                    EXPECT_EQ(c.budgets.docs, UINT64_MAX);
                  }},
        ValueCase{"TaggedValuesReadAsTheirValue", "lint_check: !cmd make lint\nchrome: !!bool true\n",
                  [](const Config& c) {
                    // Tags on values are looked through: the !cmd text and the !!bool are read as
                    // plain values.
                    EXPECT_EQ(c.lint_check, "make lint");
                    EXPECT_TRUE(c.chrome);
                  }},
        ValueCase{"EveryKey",
                  "agent_model: codex:fast\nyolo: true\nchrome: true\npush: true\npr: true\nland: local\n"
                  "context: [c]\nexclude: [e]\nide: {warp: false, cursor: false, workspace: ws}\n"
                  "interactive: [i]\ninclude_quarnet_doc: false\nqndocs: false\ndiff: true\n"
                  "diff_files: false\npaste: true\ndirection: [craft]\narea: src\n"
                  "summaries: [{path: s}]\nsummary_tokens: 7\nskill_sources: []\n"
                  "branch_names: {schema: \"x/{name}\"}\nlint_check: ruff check\n"
                  "autoprune: {enabled: true, poll_interval_seconds: 9}\nbudgets: {area: 1, docs: 2, diff: 3}\n",
                  [](const Config& c) {
                    Config e;
                    e.agent_model = "codex:fast";
                    e.chrome = e.push = e.pr = true;  // yolo only from the home file
                    e.land = "local";
                    e.context = {"c"};
                    e.exclude = {"e"};
                    e.ide = {false, false, "ws"};
                    e.interactive = {"i"};
                    e.include_quarnet_doc = e.qndocs = e.diff_files = false;
                    e.diff = e.paste = true;
                    e.direction = Strings{"craft"};
                    e.area = "src";
                    e.summaries = {{"s", std::nullopt, "gemini"}};
                    e.summary_tokens = 7;
                    e.branch_names = BranchNameConfig{"x/{name}"};
                    e.lint_check = "ruff check";
                    e.autoprune = {true, 9};
                    e.budgets = {1, 2, 3};
                    EXPECT_EQ(c, e);
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

struct InvalidCase {
  const char* name;
  const char* repo;
  const char* message_part;
};

class ConfigInvalid : public ConfigFiles, public ::testing::WithParamInterface<InvalidCase> {};

// The home land and the valid agent_model are both discarded. One bad value fails the whole load,
// and the fallback gives the default for every key.
TEST_P(ConfigInvalid, FallsBackToTheDefaultsForEveryKey) {
  write_home("land: local\n");
  write_repo(std::string("agent_model: custom\n") + GetParam().repo);
  auto r = load_config(repo_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Config validation error: ", 0), 0u) << r.error();
  EXPECT_NE(r.error().find(GetParam().message_part), std::string::npos) << r.error();
  EXPECT_EQ(load_config_or_default(repo_), Config{});
}

// Types are strict: a quoted "true" or a yes is a string, not a bool; a null is neither a string
// nor a record; a float is not an integer; a bad list element is named with its index, as
// context[1]. Records need their path field, keys must be strings at every depth, and giving both
// schema and schema_ counts as a duplicate.
INSTANTIATE_TEST_SUITE_P(
    Config, ConfigInvalid,
    ::testing::Values(
        InvalidCase{"AutopruneNumber", "autoprune: 5\n", "bool or autoprune config object"},
        InvalidCase{"AutopruneString", "autoprune: \"yes\"\n", "bool or autoprune config object"},
        InvalidCase{"NegativeInteger", "summary_tokens: -1\n", "summary_tokens"},
        InvalidCase{"FloatForInteger", "budgets: {area: 1.5}\n", "budgets.area"},
        InvalidCase{"YesIsAString", "chrome: yes\n", "chrome"},
        InvalidCase{"QuotedBool", "chrome: \"true\"\n", "chrome"},
        InvalidCase{"NumberForString", "land: 5\n", "land"},
        InvalidCase{"NullForString", "land:\n", "land"},
        InvalidCase{"NullForRecord", "ide: null\n", "ide"},
        InvalidCase{"WrongListElement", "context: [a, 1]\n", "context[1]"},
        InvalidCase{"ListAsString", "exclude: a\n", "exclude"},
        InvalidCase{"SkillSourceWithoutPath", "skill_sources: [{name: n, prefix: p}]\n", "missing field `path`"},
        InvalidCase{"SummaryWithoutPath", "summaries: [{tokens: 3}]\n", "missing field `path`"},
        InvalidCase{"NonStringKey", "1: one\n", "mapping key must be a string"},
        InvalidCase{"NonStringNestedKey", "ide: {true: 1}\n", "ide: mapping key must be a string"},
        InvalidCase{"BothSchemaSpellings", "branch_names: {schema: a, schema_: b}\n", "duplicate field"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigFiles, RootThatIsNotAMappingIsInvalid) {
  // A comment-only file parses to null, so unlike a whitespace-only file it counts as a document
  // whose root is not a mapping.
  for (const char* doc : {"just text\n", "- a\n", "42\n", "# nothing but a comment\n"}) {
    write_repo(doc);
    auto r = load_config(repo_);
    ASSERT_FALSE(r.ok()) << doc;
    EXPECT_EQ(r.error().rfind("Config validation error: ", 0), 0u) << r.error();
  }
}

TEST_F(ConfigFiles, SyntaxErrorNamesTheFileAndIgnoresTheOtherFile) {
  write_home("agent_model: from-home\n");
  write_repo("context: [a\n");
  auto r = load_config(repo_);
  ASSERT_FALSE(r.ok());
  // The parse error names the repository file, and the fallback drops the valid home value along
  // with it.
  EXPECT_EQ(r.error().rfind("YAML parse error in " + repo_config() + ": ", 0), 0u) << r.error();
  EXPECT_EQ(load_config_or_default(repo_), Config{});

  // A broken home file stops the load before the repository file is read.
  write_home("agent_model: [\n");
  write_repo("agent_model: fine\n");
  r = load_config(repo_);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find(home_ + "/.qn/config.yaml"), std::string::npos) << r.error();
}

TEST_F(ConfigFiles, UnreadableFileGivesTheSystemText) {
  // Reading a directory fails with EISDIR, and its system text becomes the whole error.
  fs::create_directories(repo_config());  // a directory in place of the file
  auto r = load_config(repo_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Is a directory (os error 21)");
  fs::remove(repo_config());
  write_repo("land: \"\xC3\x28\"\n");  // invalid UTF-8
  r = load_config(repo_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "file is not valid UTF-8");
  // The "# " and the newline put the file three bytes past kMaxTextFileBytes, so the size check
  // refuses it with the text of EFBIG.
  write_repo("# " + std::string(kMaxTextFileBytes, 'x') + "\n");
  r = load_config(repo_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "File too large (os error 27)");
}

TEST_F(ConfigFiles, SpecialFilesAreRejectedWithoutBlocking) {
  fs::create_directories(fs::path(repo_config()).parent_path());
  // Reading /dev/zero would never reach an end, so the link must be refused because its target is
  // not a regular file.
  fs::create_symlink("/dev/zero", repo_config());
  auto r = load_config(repo_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "not a regular file");
  fs::remove(repo_config());
  // Opening a FIFO for reading waits for a writer, so the load must refuse it by its type before
  // it can block.
  ASSERT_EQ(mkfifo(repo_config().c_str(), 0600), 0);
  r = load_config(repo_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "not a regular file");
  EXPECT_EQ(load_config_or_default(repo_), Config{});
}

TEST_F(ConfigFiles, HostileFileFallsBackToTheDefaults) {
  write_home("agent_model: from-home\n");
  // The repository's alias bomb stops the load with a parse error, and the home value is dropped
  // with it.
  write_repo(alias_bomb());
  auto r = load_config(repo_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("YAML parse error in ", 0), 0u) << r.error();
  EXPECT_EQ(load_config_or_default(repo_), Config{});
  write_repo(std::string(100000, '[') + std::string(100000, ']'));
  EXPECT_EQ(load_config_or_default(repo_), Config{});
}

TEST_F(ConfigFiles, HomeFromTheAccountRecordWhenHomeIsEmpty) {
  // An empty HOME is not used as a path; the directory comes from the password entry of the
  // current user.
  ScopedEnv empty("HOME", "");
  EXPECT_EQ(home_config_path(), std::string(getpwuid(getuid())->pw_dir) + "/.qn/config.yaml");
}

// Whether agents act without asking is the user's own decision: a
// repository's file cannot make it, in either direction, nor break the
// configuration with a bad value; the rest of that file applies.
TEST_F(ConfigFiles, YoloComesFromTheHomeFileOnly) {
  struct Case {
    const char* home;  // nullptr: no file
    const char* repo;
    bool yolo;
    ConfigSource source;
  };
  const Case cases[] = {
      {nullptr, "yolo: true\nagent_model: codex\n", false, ConfigSource::Default},
      {"yolo: true\n", "yolo: false\nagent_model: codex\n", true, ConfigSource::Home},
      {"chrome: true\n", "yolo: yes\nagent_model: codex\n", false, ConfigSource::Default},
      {nullptr, "!!str yolo: true\nagent_model: codex\n", false, ConfigSource::Default},
      {"yolo: true\n", "agent_model: codex\n", true, ConfigSource::Home},
  };
  for (const Case& c : cases) {
    // The cases share one fixture, so each starts with no home file; std::filesystem::remove
    // returns false rather than failing when there is none.
    fs::remove(home_ + "/.qn/config.yaml");
    if (c.home) write_home(c.home);
    write_repo(c.repo);
    SCOPED_TRACE(c.repo);
    Config config = load_config_or_default(repo_);
    EXPECT_EQ(config.yolo, c.yolo);
    EXPECT_EQ(config.agent_model, "codex");
    ConfigReport r = explain_config(repo_);
    EXPECT_EQ(r.config, config);
    EXPECT_FALSE(r.rejected());
    // Each repository text mentions yolo only where it sets it, so the flag must be raised exactly
    // for those cases.
    EXPECT_EQ(r.repository_sets_home_only_key, std::string(c.repo).find("yolo") != std::string::npos);
    for (const ConfigValueReport& v : r.values) {
      if (v.key == "yolo") EXPECT_EQ(v.source, c.source);
    }
  }
}

// ---- The report of where settings come from ---------------------------------

using FileStatus = ConfigFileReport::Status;

struct ReportCase {
  const char* name;
  const char* home;  // nullptr: no file
  const char* repo;
  FileStatus home_status, repo_status;
  const char* reason_part;  // in the reason of the rejected or ignored file, or ""
};

class ConfigExplained : public ConfigFiles, public ::testing::WithParamInterface<ReportCase> {};

// The report agrees with the loader on every pair of files: the same record,
// and a rejected file exactly when the loader fails.
TEST_P(ConfigExplained, AgreesWithTheLoaderAndNamesTheCulprit) {
  const ReportCase& c = GetParam();
  if (c.home) write_home(c.home);
  if (c.repo) write_repo(c.repo);
  ConfigReport r = explain_config(repo_);
  EXPECT_EQ(r.config, load_config_or_default(repo_));
  // The report must call a file rejected exactly when load_config fails, so the two code paths
  // stay in step.
  EXPECT_EQ(r.rejected(), !load_config(repo_).ok());
  EXPECT_EQ(r.home.path, home_ + "/.qn/config.yaml");
  EXPECT_EQ(r.repository.path, repo_config());
  EXPECT_EQ(r.home.status, c.home_status) << r.home.reason;
  EXPECT_EQ(r.repository.status, c.repo_status) << r.repository.reason;
  std::string reasons = r.home.reason + "|" + r.repository.reason;
  EXPECT_NE(reasons.find(c.reason_part), std::string::npos) << reasons;
  // The report has one value entry for each field config_to_yaml writes, and agent_model comes
  // first.
  ASSERT_EQ(r.values.size(), config_to_yaml(Config{}).entries.size());
  EXPECT_EQ(r.values.front().key, "agent_model");
}

INSTANTIATE_TEST_SUITE_P(
    Config, ConfigExplained,
    ::testing::Values(
        ReportCase{"NoFiles", nullptr, nullptr, FileStatus::Missing, FileStatus::Missing, ""},
        ReportCase{"BlankAndUsed", "\n", "yolo: true\n", FileStatus::Blank, FileStatus::Used, ""},
        ReportCase{"BothUsed", "yolo: true\n", "land: local\n", FileStatus::Used, FileStatus::Used, ""},
        ReportCase{"HomeSyntaxErrorStopsTheLoad", "agent_model: [\n", "yolo: true\n", FileStatus::Rejected,
                   FileStatus::Ignored, "line 2 column 1"},
        ReportCase{"RepositorySyntaxError", "yolo: true\n", "a: b: c\n", FileStatus::Ignored,
                   FileStatus::Rejected, "YAML parse error: mapping values are not allowed"},
        ReportCase{"HomeValueOfTheWrongType", "yolo: \"yes\"\n", "land: local\n", FileStatus::Rejected,
                   FileStatus::Ignored, "line 1: yolo: invalid type: string \"yes\""},
        ReportCase{"RepositoryOverridesTheBadHomeValue", "chrome: \"yes\"\n", "chrome: true\n", FileStatus::Used,
                   FileStatus::Used, ""},
        ReportCase{"RepositoryCannotOverrideTheHomeYolo", "yolo: \"yes\"\n", "yolo: true\n", FileStatus::Rejected,
                   FileStatus::Ignored, "line 1: yolo: invalid type"},
        ReportCase{"BadItemOfAConcatenatedList", "context: [a, b]\n", "context: [1]\n", FileStatus::Ignored,
                   FileStatus::Rejected, "line 1: context[0]: invalid type: integer `1`"},
        ReportCase{"RepositoryNotAMapping", "yolo: true\n", "- a\n", FileStatus::Ignored, FileStatus::Rejected,
                   "a configuration mapping"},
        ReportCase{"HomeNotAMappingIsIgnored", "- a\n", "land: local\n", FileStatus::Ignored, FileStatus::Used,
                   "not a mapping"},
        ReportCase{"UnreadableHome", "\xC3\x28\n", "land: local\n", FileStatus::Rejected, FileStatus::Ignored,
                   "file is not valid UTF-8"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigFiles, ReportGivesEachValueItsSource) {
  // The home file sets context and exclude, and the repository adds to one and nulls the other, so
  // the report shows one joined list and one replaced list.
  write_home("agent_model: codex\ncontext: [a]\nexclude: [x]\ntheme: dark\n");
  write_repo("context: [b]\nexclude: null\narea: src\n");
  ConfigReport r = explain_config(repo_);
  std::map<std::string, std::pair<std::string, ConfigSource>> by_key;
  for (const auto& v : r.values) by_key[v.key] = {v.value, v.source};
  // Values are shown as YAML flow text, so strings appear in quotes.
  EXPECT_EQ(by_key["agent_model"], std::pair(std::string("\"codex\""), ConfigSource::Home));
  EXPECT_EQ(by_key["context"], std::pair(std::string("[\"a\", \"b\"]"), ConfigSource::Both));
  EXPECT_EQ(by_key["area"], std::pair(std::string("\"src\""), ConfigSource::Repository));
  EXPECT_EQ(by_key["land"], std::pair(std::string("\"gh\""), ConfigSource::Default));
  // Not two sequences: the repository value replaces the home list.
  EXPECT_EQ(by_key["exclude"], std::pair(std::string("[]"), ConfigSource::Repository));
  // theme is the only unknown key, and it is close to no known key, so it gets no suggestion.
  ASSERT_EQ(r.unknown.size(), 1u);
  EXPECT_EQ(r.unknown[0].key, "theme");
  EXPECT_EQ(r.unknown[0].source, ConfigSource::Home);
  EXPECT_EQ(r.unknown[0].suggestion, std::nullopt);
}

// Unknown keys at every depth, each with its line and, when it is a likely
// misspelling, the key of the same record it is closest to.
TEST_F(ConfigFiles, UnknownKeysAtAnyDepthWithTheKeyMeant) {
  write_repo(
      "agent_modle: codex\n"
      "budgets:\n  dcos: 5\n"
      "summaries:\n  - path: src\n    tokns: 9\n"
      "branch_names: {schema_: x, shcema: y}\n"
      "theme: dark\n");
  ConfigReport r = explain_config(repo_);
  ASSERT_FALSE(r.rejected());
  std::vector<std::tuple<std::string, size_t, std::optional<std::string>>> got;
  for (const UnknownKeyReport& u : r.unknown) got.emplace_back(u.key, u.line, u.suggestion);
  using T = std::tuple<std::string, size_t, std::optional<std::string>>;
  // Suggestions come from the same record and carry its path, and shcema is pointed at schema
  // rather than at the schema_ spelling beside it.
  EXPECT_EQ(got, (std::vector<T>{T{"agent_modle", 1, "agent_model"}, T{"budgets.dcos", 3, "budgets.docs"},
                                 T{"summaries[0].tokns", 6, "summaries[0].tokens"},
                                 T{"branch_names.shcema", 7, "branch_names.schema"}, T{"theme", 8, std::nullopt}}));
  std::vector<std::string> problems = config_problems(r);
  // The five unknown keys give four problem lines, each naming the file, line, key and suggestion.
  ASSERT_EQ(problems.size(), 4u);
  EXPECT_EQ(problems[0], repo_config() + " line 1: unknown key agent_modle is ignored (did you mean agent_model?)");
}

// A repository file's yolo is dropped, not forgotten: the other keys keep
// their lines, and no key of that file is pointed at yolo, which it cannot
// set; the home file's misspelling is.
TEST_F(ConfigFiles, HomeOnlyKeysInTheReport) {
  write_home("yollo: true\n");
  write_repo("yolo: true\nyollo: true\nagent_modle: codex\n");
  ConfigReport r = explain_config(repo_);
  ASSERT_FALSE(r.rejected());
  EXPECT_TRUE(r.repository_sets_home_only_key);
  std::vector<std::tuple<std::string, ConfigSource, size_t, std::optional<std::string>>> got;
  for (const UnknownKeyReport& u : r.unknown) got.emplace_back(u.key, u.source, u.line, u.suggestion);
  using T = std::tuple<std::string, ConfigSource, size_t, std::optional<std::string>>;
  EXPECT_EQ(got, (std::vector<T>{T{"yollo", ConfigSource::Repository, 2, std::nullopt},
                                 T{"agent_modle", ConfigSource::Repository, 3, "agent_model"}}));
  // With no yolo in the repository the flag clears, and the home file's yollo is now pointed at
  // yolo, which the home file may set.
  write_repo("agent_modle: codex\n");
  r = explain_config(repo_);
  EXPECT_FALSE(r.repository_sets_home_only_key);
  EXPECT_EQ(config_problems(r),
            (std::vector<std::string>{
                home_ + "/.qn/config.yaml line 1: unknown key yollo is ignored (did you mean yolo?)",
                repo_config() + " line 1: unknown key agent_modle is ignored (did you mean agent_model?)"}));
  // A rejection after a dropped yolo names the line the key is on.
  write_repo("yolo: true\nchrome: 3\n");
  r = explain_config(repo_);
  EXPECT_EQ(r.repository.status, FileStatus::Rejected);
  EXPECT_EQ(r.repository.reason.rfind("line 2: chrome: invalid type", 0), 0u) << r.repository.reason;
}

}  // namespace
}  // namespace quarnet
