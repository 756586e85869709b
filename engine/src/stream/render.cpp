// Rendering of agent events as terminal lines.
#include "stream/render.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace quarnet {

namespace {

constexpr const char* kGrey = "\x1b[90m";
constexpr const char* kRed = "\x1b[31m";
constexpr const char* kGreen = "\x1b[32m";
constexpr const char* kReset = "\x1b[0m";

// Colour wraps the text before the line feed, so the reset code comes ahead of it.
std::string line(std::string text, const char* colour_code, bool colour) {
  if (colour) text = colour_code + text + kReset;
  return text + "\n";
}

std::string outcome_text(const OutcomeEvent& o) {
  // A failed outcome shows no cost or time; a success with both reads "ok (0.12 USD, 1m15s)".
  if (o.failed) return "failed";
  std::string parts = format_spent(o);
  return parts.empty() ? "ok" : "ok (" + parts + ")";
}

}  // namespace

std::string format_cost(double usd) {
  char buf[64];
  // NaN and infinities fail isfinite, so they and negative values are shown as unknown.
  if (!std::isfinite(usd) || usd < 0) return "? USD";
  // Two decimals up to a million; beyond, three significant digits, so that
  // no value, however absurd, makes the line longer than a few words.
  std::snprintf(buf, sizeof buf, usd < 1e6 ? "%.2f USD" : "%.3g USD", usd);
  return buf;
}

std::string format_spent(const OutcomeEvent& outcome) {
  std::string parts;
  if (outcome.cost_usd) parts = format_cost(*outcome.cost_usd);
  if (outcome.duration_secs) {
    if (!parts.empty()) parts += ", ";
    parts += format_duration(*outcome.duration_secs);
  }
  return parts;
}

std::string format_duration(double seconds) {
  // Rounding comes before the clamp: 74.5 rounds to 75 and prints "1m15s"; NaN and negatives fail
  // both comparisons and stay 0, while values from the largest double below 2^64 up, infinity
  // included, saturate instead of overflowing the cast.
  double r = std::round(seconds);
  uint64_t s = 0;
  if (r >= 18446744073709549568.0) {  // the largest double below 2^64
    s = UINT64_MAX;
  } else if (r > 0) {
    s = static_cast<uint64_t>(r);
  }
  if (s < 60) return std::to_string(s) + "s";
  return std::to_string(s / 60) + "m" + std::to_string(s % 60) + "s";
}

RenderedEvent format_event(const AgentEvent& event, bool colour) {
  // Assistant text is passed on unchanged, with no line feed or colour added.
  if (const auto* t = std::get_if<TextEvent>(&event)) return {Console::Out, t->text};
  if (const auto* u = std::get_if<ToolUseEvent>(&event)) {
    std::string text = "-> " + u->name;
    if (!u->detail.empty()) text += "  " + u->detail;
    return {Console::Err, line(std::move(text), kGrey, colour)};
  }
  // Neither of the other alternatives matched, so this is the outcome event.
  const auto& o = std::get<OutcomeEvent>(event);
  return {Console::Err, line(outcome_text(o), o.failed ? kRed : kGreen, colour)};
}

}  // namespace quarnet
