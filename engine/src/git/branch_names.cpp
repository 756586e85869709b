// Branch-name generation: sanitiser, word pairs and template filling.
#include "git/branch_names.h"

#include <array>
#include <cstdlib>
#include <ctime>
#include <random>

#include "git/runner.h"
#include "text.h"

namespace quarnet {

namespace {

constexpr std::array<std::string_view, 34> kFirstWords = {
    "aurora", "cascade", "crystal", "drift", "echo",  "ember", "fern",  "flume",  "frost",
    "glade",  "grove",   "haze",    "ivy",   "jade",  "luna",  "mist",  "nova",   "opal",
    "petal",  "prism",   "rain",    "ripple", "sage", "shade", "spark", "star",   "stone",
    "storm",  "tide",    "vale",    "wave",  "wisp",  "wren",  "zephyr"};

constexpr std::array<std::string_view, 26> kSecondWords = {
    "allegro", "aria",  "ballad", "cadence", "canon",   "chord",   "coda",  "duet",  "forte",
    "fugue",   "harmony", "hymn", "lilt",    "lyric",   "melody",  "motif", "opus",  "prelude",
    "refrain", "rondo", "sonata", "tempo",   "trill",   "tune",    "verse", "waltz"};

bool keeps(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}

void replace_all(std::string* s, std::string_view from, std::string_view to) {
  for (size_t pos = s->find(from); pos != std::string::npos; pos = s->find(from, pos + to.size()))
    s->replace(pos, from.size(), to);
}

std::string local_time(const char* format) {
  tzset();  // pick up the time zone from the environment as it is now
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

std::string user_from_environment() {
  const char* user = std::getenv("USER");
  if (!user) return "user";
  std::string_view value(user);
  if (decode_lossy(value) != value) return "user";
  return sanitize_branch_part(value);
}

}  // namespace

std::string sanitize_branch_part(std::string_view text) {
  // Non-ASCII characters are multi-byte, but every byte of them falls outside
  // the kept set, so a run of them still becomes one "-".
  std::string kept;
  bool in_run = false;
  for (char c : text) {
    if (keeps(c)) {
      kept.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
      in_run = false;
    } else if (!in_run) {
      kept.push_back('-');
      in_run = true;
    }
  }
  size_t begin = kept.find_first_not_of('-');
  if (begin == std::string::npos) return "user";
  size_t end = kept.find_last_not_of('-');
  std::string out;
  for (size_t i = begin; i <= end; ++i) {
    if (kept[i] == '-' && out.back() == '-') continue;
    out.push_back(kept[i]);
  }
  return out;
}

std::string random_word_pair() {
  thread_local std::mt19937_64 generator{[] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }()};
  std::uniform_int_distribution<size_t> first(0, kFirstWords.size() - 1);
  std::uniform_int_distribution<size_t> second(0, kSecondWords.size() - 1);
  std::string out(kFirstWords[first(generator)]);
  out += "-";
  out += kSecondWords[second(generator)];
  return out;
}

std::string fill_branch_template(std::string_view tmpl, const BranchNameParts& parts) {
  std::string out(tmpl);
  replace_all(&out, "{name}", parts.name);
  replace_all(&out, "{user}", parts.user);
  replace_all(&out, "{timestamp}", parts.timestamp);
  replace_all(&out, "{ts}", parts.timestamp);
  replace_all(&out, "{date}", parts.date);
  replace_all(&out, "{words}", parts.words);
  return out;
}

Result<std::string, GitError> generate_branch_name(const std::string& name, const std::string& tmpl,
                                                   const std::string& repository) {
  if (tmpl == "{name}") return sanitize_branch_part(name);

  QN_TRY_ASSIGN(CommandOutput out, run_git(repository, {"config", "user.name"}));
  std::string configured = out.success() ? trim(out.stdout_text()) : std::string();

  BranchNameParts parts;
  parts.user = configured.empty() ? user_from_environment() : sanitize_branch_part(configured);
  parts.name = sanitize_branch_part(name);
  parts.timestamp = local_time("%Y%m%d_%H%M");
  parts.date = local_time("%Y%m%d");
  parts.words = random_word_pair();
  return fill_branch_template(tmpl, parts);
}

}  // namespace quarnet
