// Agent-written messages: the task texts, the prompt around a diff, the
// batch agent run, and the tolerant extraction of a title and a body.
#include "messages.h"

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "git/queries.h"
#include "command_report.h"
#include "git/runner.h"
#include "text.h"
#include "tokenizer/count.h"
#include "workflow_agent.h"

namespace quarnet {

const char* const kCommitMessageTask = R"(Generate a commit message for the staged changes.

Review the diff above and write a concise message that says what changed. Never ask questions: when something is unclear, assume the most likely answer and proceed.

## Output format

Answer with one JSON object with two string members, "title" and "body", and nothing else: no prose before or after it.

## Title style

- One line, all lowercase, no trailing period, under 72 characters.
- Optionally begin with the area the change touches and a colon.
- Say what the change does, in the imperative.

Examples:
- fix off-by-one when splitting long lines
- config: accept a list for the direction key
- retry the push once when the remote moved

## Body style

Keep it brief: one sentence, or a few short bullets, on why the change was made or what a reader should know. Most commits need no body at all; then the body is the empty string.)";

const char* const kPrMessageTask = R"(Generate a PR title and body for the changes on this branch.

Review the diff against the base branch and summarise what changed and why. Never ask questions: when something is unclear, assume the most likely answer and proceed.

## Output format

Answer with one JSON object with two string members, "title" and "body", and nothing else: no prose before or after it.

## Title style

- One line, all lowercase, no trailing period, under 72 characters.
- Optionally begin with the area the change touches and a colon.
- Say what the branch does, in the imperative.

Examples:
- add a rebase command that repairs conflicts
- prompt: cut diffs that do not fit the context
- keep lint fixes in the commit they belong to

## Body style

Write the body in markdown with headers, at medium length and at a high level:

1. Open with a "## Usage" section (or "## Try it") that shows how to use or try the change, with the commands in code blocks.
2. Then a "## Summary" section: one paragraph on what changed and why.
3. Optionally a "## Notable changes" section: a short bullet list of what a reviewer should know about.

Describe behaviour and design; do not walk through the diff file by file.)";

namespace {

constexpr uint64_t kMaxDiffTokens = 120000;
constexpr size_t kKeptDiffChars = 420000;
constexpr char kTruncationNotice[] = "\n\n[...diff truncated to fit context limit...]";
constexpr char kJsonRequest[] = "Return JSON with keys: title, body. No extra text.";

// The byte length of the first `count` characters of UTF-8 `text`.
size_t prefix_bytes(std::string_view text, size_t count) {
  size_t i = 0;
  for (size_t seen = 0; i < text.size() && seen < count; ++seen) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return i;
}

std::string tagged(const char* tag, std::string_view content) {
  return std::string("<qn:") + tag + ">\n" + std::string(content) + "\n</qn:" + tag + ">";
}

// A JSON document that is exactly one object with string members title and
// body (other members ignored).
std::optional<MessagePayload> parse_payload(std::string_view candidate) {
  auto doc = nlohmann::json::parse(candidate, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return std::nullopt;
  auto title = doc.find("title");
  auto body = doc.find("body");
  if (title == doc.end() || !title->is_string() || body == doc.end() || !body->is_string()) return std::nullopt;
  return MessagePayload{title->get<std::string>(), body->get<std::string>()};
}

// The text between the first "```json" and the next "```", trimmed.
std::optional<std::string> fenced_json(std::string_view text) {
  static constexpr std::string_view kOpen = "```json", kClose = "```";
  size_t open = text.find(kOpen);
  if (open == std::string_view::npos) return std::nullopt;
  size_t start = open + kOpen.size();
  size_t close = text.find(kClose, start);
  if (close == std::string_view::npos) return std::nullopt;
  return trim(text.substr(start, close - start));
}

// The text from the first "{" to a "}" after it that is a payload, the
// last such "}" first. Of all those texts at most one is a JSON document: an
// object ends at the brace that closes it, so the only candidate is the text
// up to the "}" that closes the first "{" (braces inside strings, escapes
// included, do not count). One pass finds it and one parse tries it, where
// trying each "}" in turn would take time growing with the square of the
// answer.
std::optional<MessagePayload> brace_scan(std::string_view text) {
  const size_t start = text.find('{');
  if (start == std::string_view::npos) return std::nullopt;
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      return parse_payload(text.substr(start, i - start + 1));
    }
  }
  return std::nullopt;
}

Result<MessagePayload, OpsError> empty_output() {
  return err(OpsError::parse("empty message output")
                 .with_detail("the agent answered nothing (see agent_model of the configuration); run this again, "
                              "or give the message yourself (qn ops commit -m TEXT)"));
}

// The diff git prints for `args`, or none when git fails or prints nothing
// but white space. (The runner keeps the user's colours and external diff
// programs out of it.)
Result<std::optional<std::string>, OpsError> diff_text(const std::string& repo, std::vector<std::string> args) {
  args.insert(args.begin(), "diff");
  QN_TRY_ASSIGN(CommandOutput out, started(run_git(repo, args)));
  std::string text = out.stdout_text();
  if (!out.success() || is_blank(text)) return std::optional<std::string>();
  return std::optional<std::string>(std::move(text));
}

}  // namespace

std::string build_message_context(const std::optional<std::string>& diff, const std::string& task) {
  std::string context;
  if (diff) {
    if (count_tokens(*diff) > kMaxDiffTokens) {
      std::string cut = diff->substr(0, prefix_bytes(*diff, kKeptDiffChars)) + kTruncationNotice;
      context = tagged("diff", cut);
    } else {
      context = tagged("diff", *diff);
    }
    context += "\n\n";
  }
  return context + tagged("task", task);
}

Result<MessagePayload, OpsError> extract_message(const std::string& answer) {
  const std::string text = trim(answer);
  if (text.empty()) return empty_output();
  if (auto payload = parse_payload(text)) return *payload;
  if (auto fenced = fenced_json(text)) {
    if (auto payload = parse_payload(*fenced)) return *payload;
  }
  if (auto payload = brace_scan(text)) return *payload;
  std::vector<std::string> lines;
  for (const std::string& line : split_lines(text)) {
    std::string kept = trim(line);
    if (!kept.empty()) lines.push_back(std::move(kept));
  }
  if (lines.empty()) return empty_output();
  MessagePayload payload{lines[0], ""};
  for (size_t i = 1; i < lines.size(); ++i) {
    if (i > 1) payload.body += '\n';
    payload.body += lines[i];
  }
  return payload;
}

Result<MessagePayload, OpsError> generate_message(const std::string& repo, const std::string& context) {
  const std::string prompt = context + "\n\n" + kJsonRequest;
  // The agent only writes text, from a prompt that holds others' text (the
  // diff): it gets no power to act.
  QN_TRY_ASSIGN(std::string answer,
                run_workflow_agent(repo, load_config_or_default(repo), prompt, AgentTask::Answer));
  return extract_message(answer);
}

Result<MessagePayload, OpsError> generate_commit_message(const std::string& repo) {
  QN_TRY_ASSIGN(std::optional<std::string> diff, diff_text(repo, {"--cached"}));
  return generate_message(repo, build_message_context(diff, kCommitMessageTask));
}

Result<MessagePayload, OpsError> generate_pr_message(const std::string& repo) {
  QN_TRY_ASSIGN(std::string base, default_branch(main_repo_root_or_dir(repo)));
  QN_TRY_ASSIGN(std::optional<std::string> diff, diff_text(repo, {"origin/" + base + "...HEAD"}));
  return generate_message(repo, build_message_context(diff, kPrMessageTask));
}

Result<MessagePayload, OpsError> generate_pr_message_for_diff(const std::string& repo,
                                                              const std::optional<std::string>& diff) {
  return generate_message(repo, build_message_context(diff, kPrMessageTask));
}

}  // namespace quarnet
