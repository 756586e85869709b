// What Python cannot reach of prompt assembly: the format of summaries,
// messages, explicit files and content-less steps; budgets that leave a
// section empty; the explicit-files phase; and the structured log events of
// gathering.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "log/log.h"
#include "prompt/budgets.h"
#include "prompt/context.h"
#include "prompt/explicit_files.h"
#include "prompt/format.h"
#include "prompt/sections.h"
#include "test_support.h"
#include "tokenizer/count.h"

namespace quarnet {
namespace {

namespace fs = std::filesystem;

using testing::TempDir;
using testing::write_file;

// ---- format ----

TEST(PromptFormat, NothingPresentIsEmpty) {
  PromptComponents c;
  EXPECT_EQ(format(c), "");
  EXPECT_EQ(token_count(c), 0u);
}

TEST(PromptFormat, SectionsOnlyPythonCannotFill) {
  PromptComponents c;
  c.summaries = {{"src/a", "A"}, {"src/b", "B"}};
  c.message = "M";
  c.files = {{"p.txt", "T\n"}, {"q.txt", "U"}};
  c.step = Step{"s", {}, std::nullopt, std::nullopt, std::nullopt};
  c.area_docs = {{"src/ARCH.md", "arch"}};
  EXPECT_EQ(format(c),
            "Pre-generated codebase summaries.\n\n<qn:summaries>\n<qn:summary path=\"src/a\">\nA\n</qn:summary>"
            "\n\n<qn:summary path=\"src/b\">\nB\n</qn:summary>\n</qn:summaries>"
            "\n\nArea docs for `area`. Architectural context from parent directories.\n\n<qn:area>\n"
            "<qn:ARCH>\narch\n</qn:ARCH>\n</qn:area>"
            "\n\nThe step.\n\n<qn:step:s>\n</qn:step:s>"
            "\n\nChanges on this branch (diff against main).\n\n"
            "Reference files for this task. Includes parent documentation for context.\n<qn:files>\n"
            "<qn:file path=\"p.txt\">\nT\n\n</qn:file>\n<qn:file path=\"q.txt\">\nU\n</qn:file>\n</qn:files>"
            "\n\nAdditional instructions from user.\n\n<qn:message>\nM\n</qn:message>");
  // The message, names and paths are not material; an empty-content step adds nothing.
  EXPECT_EQ(token_count(c), count_tokens("A") + count_tokens("B") + count_tokens("T\n") + count_tokens("U") +
                                count_tokens("arch"));
}

// The largest pieces go first (of two the same size, the later one), the
// counts stay with the files, and the prompt names what went, in place of a
// section left empty.
TEST(PromptBudgets, DropTheLargestAndNameThem) {
  PromptComponents c;
  c.docs = {{"a.md", "one two", {}}, {"b.md", "one two", {}}, {"c.md", "one", {}}};
  c.area_docs = {{"x/BIG.md", std::string(400, 'x') + " " + std::string(400, 'y'), {}}};
  c.diff = "D";
  keep_within_budgets(&c, BudgetConfig{/*area=*/1, /*docs=*/4, /*diff=*/0});
  ASSERT_EQ(c.docs.size(), 2u);
  EXPECT_EQ(c.docs[0].path, "a.md");
  EXPECT_EQ(c.docs[0].tokens, count_tokens("one two"));
  EXPECT_TRUE(c.area_docs.empty());
  ASSERT_EQ(c.omitted.size(), 2u);
  EXPECT_EQ(c.omitted[0].left_out[0].name, "b.md");
  std::vector<PromptPiece> pieces;
  const std::string text = format(c, &pieces);
  // The counts made for the budget are the breakdown's: nothing counts again.
  ASSERT_EQ(pieces.size(), 3u);  // two docs and the diff
  EXPECT_EQ(pieces[1].tokens, c.docs[1].tokens);
  pieces[1].tokens = 99;
  const PromptTokens counted = prompt_tokens(text, pieces, "");
  EXPECT_EQ(counted.sections[1].tokens, 99u);
  // The prompt as printed is counted in its own text all the same.
  EXPECT_EQ(counted.printed, count_tokens(text + "\n"));
  EXPECT_NE(text.find("</qn:docs>\nLeft out to stay within the docs budget of 4 tokens: b.md (2 tokens)."),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\n\nLeft out to stay within the area budget of 1 tokens: x/BIG.md ("), std::string::npos);
  EXPECT_EQ(text.find("<qn:area>"), std::string::npos);
  EXPECT_NE(text.find("<qn:diff>\nD\n</qn:diff>"), std::string::npos);  // no diff budget
}

TEST(PromptFormat, DiffThenFilesInOneChangesSection) {
  PromptComponents c;
  c.diff = "D";
  c.files = {{"f", ""}};
  c.clipboard = "C";
  EXPECT_EQ(format(c),
            "Changes on this branch (diff against main).\n\n<qn:diff>\nD\n</qn:diff>\n\n"
            "Reference files for this task. Includes parent documentation for context.\n<qn:files>\n"
            "<qn:file path=\"f\">\n\n</qn:file>\n</qn:files>"
            "\n\nContent from clipboard.\n\n<qn:clipboard>\nC\n</qn:clipboard>");
  EXPECT_EQ(token_count(c), count_tokens("D") + 1 + count_tokens("C"));  // the empty file counts 1
}

TEST(PromptFormat, PiecesLieInThePromptAndGivingUpTheMaterialChangesNothing) {
  PromptComponents c;
  c.guide = "G";
  c.run_mode = "auto";
  c.wave = "w1";
  c.docs = {{"scratch/a.md", "doc a\n"}, {"README.md", ""}};
  c.summaries = {{"src", "S"}};
  c.area = "src/x";
  c.area_docs = {{"src/ARCH.md", "arch"}};
  c.directions = {{"craft", "be careful", "builtin:craft"}, {"ceo", "be bold", "builtin:ceo"}};
  c.step = Step{"s", {}, std::nullopt, std::string("do it"), std::nullopt};
  c.diff = "D";
  c.uncommitted = "U";
  c.files = {{"f.txt", "F"}};
  c.clipboard = "C";
  c.message = "M";
  std::vector<PromptPiece> pieces;
  const std::string prompt = format(c, &pieces);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"guide", "G"},        {"docs", "doc a\n"},         {"docs", ""},          {"summaries", "S"},
      {"area", "arch"},      {"directions", "be careful"}, {"directions", "be bold"}, {"step", "do it"},
      {"diff", "D"},         {"diff", "U"},               {"files", "F"},        {"clipboard", "C"}};
  ASSERT_EQ(pieces.size(), expected.size());
  for (size_t i = 0; i < pieces.size(); ++i) {
    EXPECT_EQ(pieces[i].section, expected[i].first) << i;
    EXPECT_EQ(prompt.substr(pieces[i].offset, pieces[i].length), expected[i].second) << i;
  }
  PromptComponents given_up = c;
  std::vector<PromptPiece> again;
  EXPECT_EQ(format(std::move(given_up), &again), prompt);
  EXPECT_EQ(again.size(), pieces.size());
  EXPECT_TRUE(given_up.docs[0].content.empty());  // given up once in the prompt
}

TEST(PromptFormat, FileStem) {
  const std::map<std::string, std::string> cases = {
      {"scratch/README.md", "README"}, {"a/b.tar.gz", "b.tar"}, {".gitignore", ".gitignore"},
      {"dir/.env", ".env"},            {"noext", "noext"},       {"x.", "x"},
      {"..x", "."},                    {"..", ".."},             {"a/..", "a/.."},
      {"dir/", "dir"},                 {"/", "/"},               {"", ""},
  };
  for (const auto& [path, stem] : cases) EXPECT_EQ(file_stem(path), stem) << path;
}

// ---- explicit files ----

TEST(ExplicitFiles, OnlyReadableTextFilesOnceEach) {
  TempDir root_dir, outside_dir;
  const fs::path root(root_dir.path()), outside(outside_dir.path());
  write_file(root / ".gitignore", "build/\n*.log\n!keep.log\n");
  write_file(root / "notes.md", "notes\n");
  write_file(root / "keep.log", "kept\n");
  write_file(root / "debug.log", "ignored\n");
  write_file(root / "build/out.txt", "ignored by its folder\n");
  write_file(root / "Cargo.lock", "lock");
  write_file(root / "web/package-lock.json", "lock");
  write_file(root / ".qn/config.yaml", "x: 1\n");
  write_file(root / "sub/.qn/steps/s.md", "s");
  write_file(root / "bin.dat", std::string("a\0b", 3));
  write_file(root / "latin1.txt", "caf\xE9");
  write_file(root / "empty.txt", "");
  write_file(root / "src/code.py", "print()\n");
  fs::create_directories(root / "dir");
  fs::create_symlink("/dev/zero", root / "zero.txt");
  write_file(outside / "outside.log", "outside\n");
  const std::string out_abs = (outside / "outside.log").string();

  std::vector<std::string> paths = {
      "notes.md", "./notes.md", "sub/../notes.md", "dir", "Cargo.lock", "web/package-lock.json",
      ".qn/config.yaml", "sub/.qn/steps/s.md", "debug.log", "build/out.txt", "keep.log", "bin.dat",
      "latin1.txt", "missing.txt", "./missing.txt", "zero.txt", "empty.txt", out_abs,
      (root / "src/code.py").string(), "./src/code.py"};
  std::vector<ContextFile> got = gather_explicit_files(root.string(), paths);

  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& f : got) seen.emplace_back(f.path, f.content);
  std::vector<std::pair<std::string, std::string>> want = {
      {"notes.md", "notes\n"}, {"keep.log", "kept\n"}, {"empty.txt", ""},
      // outside the root: the full path, and the root's rules do not apply
      {out_abs, "outside\n"}, {"src/code.py", "print()\n"}};
  EXPECT_EQ(seen, want);
}

TEST(ExplicitFiles, NoGitignoreIgnoresNothing) {
  TempDir root_dir;
  const fs::path root(root_dir.path());
  write_file(root / "a.log", "a");
  auto got = gather_explicit_files(root.string(), {"a.log"});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "a.log");
}

// ---- log events ----

struct Seen {
  std::string target, message;
  log::Level level;
  std::vector<std::string> fields;  // "key=value"
};
std::vector<Seen> g_seen;

void capture(const log::Event& e) {
  Seen s{std::string(e.target), std::string(e.message), e.level, {}};
  for (const log::Field& f : e.fields) {
    std::string v;
    if (auto* b = std::get_if<bool>(&f.value)) v = *b ? "true" : "false";
    if (auto* u = std::get_if<uint64_t>(&f.value)) v = f.key == "elapsed_ms" ? "ms" : std::to_string(*u);
    if (auto* t = std::get_if<std::string_view>(&f.value)) v = std::string(*t);
    s.fields.push_back(std::string(f.key) + "=" + v);
  }
  g_seen.push_back(std::move(s));
}

TEST(ContextLog, EveryPhaseReportsEvenWithNothingToDo) {
  TempDir root_dir;
  const fs::path root(root_dir.path());
  ContextRequest req;
  req.repo_root = root.string();
  req.qndocs = false;
  req.diff_files = false;

  g_seen.clear();
  ASSERT_TRUE(gather_context(req).ok());
  EXPECT_TRUE(g_seen.empty());  // no sink, no events

  log::Sink before = log::set_sink(capture);
  auto c = gather_context(req);
  log::set_sink(before);
  ASSERT_TRUE(c.ok());
  EXPECT_TRUE(c->guide.has_value());

  std::vector<std::pair<std::string, std::vector<std::string>>> want = {
      {"loaded step", {"elapsed_ms=ms"}},
      {"loaded directions", {"elapsed_ms=ms", "count=0"}},
      {"gathered docs", {"elapsed_ms=ms", "count=0"}},
      {"gathered diff", {"elapsed_ms=ms", "diff_tier=None", "has_diff=false"}},
      {"gathered explicit files", {"elapsed_ms=ms", "count=0"}},
      {"read clipboard", {"elapsed_ms=ms", "has_clipboard=false"}},
      {"gathered area docs", {"elapsed_ms=ms", "count=0"}},
      {"gathered context", {"elapsed_ms=ms"}},
  };
  ASSERT_EQ(g_seen.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(g_seen[i].target, "quarnet_engine::prompt");
    EXPECT_EQ(g_seen[i].level, log::Level::Debug);
    EXPECT_EQ(g_seen[i].message, want[i].first);
    EXPECT_EQ(g_seen[i].fields, want[i].second);
  }
}

}  // namespace
}  // namespace quarnet
