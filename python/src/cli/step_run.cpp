// Step runs for the qn command: the plan of a run (its prompt, its exact
// command line, and what is worth a warning), shown or run. qn's plans
// follow every setting that shapes a run (StepPlanRequest::follow_settings).
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "agent/command.h"
#include "agent/step_plan.h"
#include "config/config_report.h"
#include "interrupts.h"
#include "prompt/sections.h"
#include "native.h"
#include "stream/render.h"

namespace quarnet::py {

namespace {

// A plan, with what is wrong with the configuration it follows (one line
// each, config/config_report.h), and whether the repository file's yolo was
// ignored.
struct PlannedRun : StepPlan {
  std::vector<std::string> config_problems;
  bool repository_yolo_ignored = false;
  // The breakdown of the prompt's material and its size as printed,
  // counted together on first use (--json shows both) unless the plan's
  // window check counted them.
  mutable std::optional<PromptTokens> breakdown;
};

// "scratch/old: not found": the entries of context (or of --file, `own`)
// that gave nothing.
std::vector<std::string> left_out(const PlannedRun& p, bool own) {
  std::vector<std::string> out;
  for (const GatherNotes::LeftOut& l : p.notes.context) {
    if (l.own == own) out.push_back(l.entry + ": " + l.reason);
  }
  return out;
}

// The paths of the summaries in the state.
std::vector<std::string> summaries_in(const PlannedRun& p, GatherNotes::SummaryState state) {
  std::vector<std::string> out;
  for (const GatherNotes::Summary& s : p.notes.summaries) {
    if (s.state == state) out.push_back(s.path);
  }
  return out;
}

// "docs budget 30000 tokens: left out scratch/a.md (40000 tokens)": what the
// budgets left out, one line per section.
std::vector<std::string> omissions(const PlannedRun& p) {
  std::vector<std::string> out;
  for (const Omission& o : p.omitted) {
    std::string line = o.section + " budget " + std::to_string(o.budget) + " tokens: left out ";
    for (size_t i = 0; i < o.left_out.size(); ++i) {
      if (i > 0) line += ", ";
      line += o.left_out[i].name + " (" + std::to_string(o.left_out[i].tokens) + " tokens)";
    }
    out.push_back(std::move(line));
  }
  return out;
}

// The breakdown of the prompt and its size as printed, counted once.
const PromptTokens& counted(const PlannedRun& plan) {
  if (!plan.breakdown) {
    if (plan.sections && plan.printed_tokens) {
      plan.breakdown = PromptTokens{*plan.sections, *plan.printed_tokens};
    } else {
      plan.breakdown = without_interpreter_lock([&] { return prompt_tokens(plan.prompt, plan.pieces, plan.cwd); });
    }
  }
  return *plan.breakdown;
}

const ClassDef<AgentRunResult> kRunResult = {
    "RunResult",
    {attr("exit_code", &AgentRunResult::exit_code), attr("stdout", &AgentRunResult::stdout_text),
     attr("stderr", &AgentRunResult::stderr_text),
     computed<AgentRunResult>("failed", [](const AgentRunResult& r) { return r.outcome && r.outcome->failed; }),
     computed<AgentRunResult>("spent",
                              [](const AgentRunResult& r) { return r.outcome ? format_spent(*r.outcome) : ""; })}};

PyObject* plan_run(PyObject* self, PyObject*) {
  return engine_call([&]() -> PyObject* {
    const PlannedRun* plan = record_as<PlannedRun>(self);
    if (!plan) return nullptr;
    return finish(run_plan(*plan), instance_of(kRunResult));
  });
}

// Writes all of `text` to the descriptor with the lock released; NULL with
// the error raised (BrokenPipeError when the reader went away, or what a
// signal handler raised).
PyObject* write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = without_interpreter_lock([&] { return ::write(fd, text.data(), text.size()); });
    if (n >= 0) {
      text.remove_prefix(static_cast<size_t>(n));
    } else if (errno != EINTR) {
      return PyErr_SetFromErrno(PyExc_OSError);
    } else if (PyErr_CheckSignals() != 0) {
      return nullptr;
    }
  }
  return none();
}

int descriptor_of(PyObject* arg) {
  const long fd = PyLong_AsLong(arg);
  if (fd == -1 && PyErr_Occurred()) return -1;
  if (fd < 0 || fd > INT32_MAX) {
    PyErr_SetString(PyExc_ValueError, "not a file descriptor");
    return -1;
  }
  return static_cast<int>(fd);
}

// The prompt and a line feed, as `qn prompt` prints it, from the plan's own
// text: a long prompt never becomes a Python string (of up to four bytes a
// character) on the way out.
PyObject* plan_write_prompt(PyObject* self, PyObject* arg) {
  return engine_call([&]() -> PyObject* {
    const PlannedRun* plan = record_as<PlannedRun>(self);
    const int fd = plan ? descriptor_of(arg) : -1;
    if (fd < 0) return nullptr;
    PyObject* done = write_all(fd, plan->prompt);
    if (!done) return nullptr;
    Py_DECREF(done);
    return write_all(fd, "\n");
  });
}

// The prompt as the inside of a JSON string, escaped as Python's json module
// escapes it without ensure_ascii, written a buffer at a time.
PyObject* plan_write_prompt_json(PyObject* self, PyObject* arg) {
  return engine_call([&]() -> PyObject* {
    const PlannedRun* plan = record_as<PlannedRun>(self);
    const int fd = plan ? descriptor_of(arg) : -1;
    if (fd < 0) return nullptr;
    std::string buffer;
    buffer.reserve(1 << 16);
    for (size_t i = 0; i < plan->prompt.size(); ++i) {
      const char c = plan->prompt[i];
      switch (c) {
        case '"': buffer += "\\\""; break;
        case '\\': buffer += "\\\\"; break;
        case '\n': buffer += "\\n"; break;
        case '\r': buffer += "\\r"; break;
        case '\t': buffer += "\\t"; break;
        case '\b': buffer += "\\b"; break;
        case '\f': buffer += "\\f"; break;
        default:
          if (static_cast<unsigned char>(c) < 0x20) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(c));
            buffer += code;
          } else {
            buffer += c;
          }
      }
      if (buffer.size() >= (1 << 16) - 8 || i + 1 == plan->prompt.size()) {
        PyObject* done = write_all(fd, buffer);
        if (!done) return nullptr;
        Py_DECREF(done);
        buffer.clear();
      }
    }
    return none();
  });
}

PyMethodDef kPlanMethods[] = {
    {"run", plan_run, METH_NOARGS, "run($self)\n--\n\n"},
    {"write_prompt", plan_write_prompt, METH_O, "write_prompt($self, fd, /)\n--\n\n"},
    {"write_prompt_json", plan_write_prompt_json, METH_O, "write_prompt_json($self, fd, /)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// An attribute read from a member of the plan or of its base record.
template <class M, class C>
AttrDef plan_attr(const char* name, M C::*m) {
  return attr<PlannedRun, M>(name, static_cast<M PlannedRun::*>(m));
}

const ClassDef<PlannedRun> kPlan = {
    "StepPlan",
    {plan_attr("model", &PlannedRun::model), plan_attr("prompt", &PlannedRun::prompt),
     plan_attr("command", &PlannedRun::command), plan_attr("cwd", &PlannedRun::cwd),
     plan_attr("backend", &PlannedRun::backend), plan_attr("backend_known", &PlannedRun::backend_known),
     plan_attr("program_found", &PlannedRun::program_found), plan_attr("area", &PlannedRun::area),
     plan_attr("wave", &PlannedRun::wave), plan_attr("area_exists", &PlannedRun::area_exists),
     plan_attr("wave_folder_exists", &PlannedRun::wave_folder_exists),
     plan_attr("clipboard_reader", &PlannedRun::clipboard_reader),
     plan_attr("prompt_on_stdin", &PlannedRun::prompt_on_stdin),
     plan_attr("start_error", &PlannedRun::start_error),
     plan_attr("model_source", &PlannedRun::model_source),
     computed<PlannedRun>("interactive", [](const PlannedRun& p) { return !p.options.auto_run; }),
     plan_attr("config_problems", &PlannedRun::config_problems),
     computed<PlannedRun>("context_left_out", [](const PlannedRun& p) { return left_out(p, false); }),
     computed<PlannedRun>("files_left_out", [](const PlannedRun& p) { return left_out(p, true); }),
     computed<PlannedRun>("stale_summaries",
                          [](const PlannedRun& p) { return summaries_in(p, GatherNotes::SummaryState::Stale); }),
     computed<PlannedRun>("empty_summaries",
                          [](const PlannedRun& p) { return summaries_in(p, GatherNotes::SummaryState::Empty); }),
     computed<PlannedRun>("omitted", omissions),
     computed<PlannedRun>("changes_left_out", [](const PlannedRun& p) { return uint64_t{p.changes_left_out}; }),
     computed<PlannedRun>("untracked_left_out", [](const PlannedRun& p) { return uint64_t{p.untracked_left_out}; }),
     plan_attr("window", &PlannedRun::window), plan_attr("tokens", &PlannedRun::tokens),
     plan_attr("too_large", &PlannedRun::too_large),
     plan_attr("repository_yolo_ignored", &PlannedRun::repository_yolo_ignored),
     computed<PlannedRun>("sections", [](const PlannedRun& p) { return prompt_section_list(counted(p).sections); }),
     // The size of the prompt as `qn prompt` prints it (the text and a line
     // feed), in tokens: what `qn prompt STEP | qn tokens` counts.
     computed<PlannedRun>("prompt_tokens", [](const PlannedRun& p) { return to_py(counted(p).printed); })},
    kPlanMethods};

PyObject* plan_step_py(StepPlanRequest& r) {
  r.follow_settings = true;
  ConfigReport config;
  // Gathering a prompt and counting its tokens touch no Python object.
  auto planned = without_interpreter_lock([&] {
    config = explain_config(r.repo_root);
    return plan_step(r, config.config);
  });
  if (!planned.ok()) return raise_error(planned.error());
  PlannedRun run;
  static_cast<StepPlan&>(run) = std::move(planned).value();
  run.config_problems = config_problems(config);
  run.repository_yolo_ignored = config.repository_sets_home_only_key;
  return make_instance(kPlan, std::move(run));
}

struct NoCall {};

PyObject* known_backends_py(NoCall&) { return to_py(known_backends()); }

const Table kTable = {
    {class_of(kRunResult), class_of(kPlan)},
    {
        def("plan_step", plan_step_py,
          {path("repo_root", &StepPlanRequest::repo_root), arg("step", &StepPlanRequest::step),
           arg("directions", &StepPlanRequest::directions), arg("auto", &StepPlanRequest::auto_run),
           arg("clipboard", &StepPlanRequest::clipboard, false), arg("model", &StepPlanRequest::model),
           arg("docs", &StepPlanRequest::qndocs), arg("diff", &StepPlanRequest::diff),
           arg("area", &StepPlanRequest::area), arg("wave", &StepPlanRequest::wave),
           arg("stream", &StepPlanRequest::stream, false), arg("render", &StepPlanRequest::render),
           arg("files", &StepPlanRequest::files), arg("worktree_diff", &StepPlanRequest::uncommitted, false)}),
        def("known_backends", known_backends_py, {}),
    }};

}  // namespace

const Table& step_run_table() { return kTable; }

}  // namespace quarnet::py
