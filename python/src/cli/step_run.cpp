// Step runs for the qn command: the plan of a run (its prompt, its exact
// command line, and what is worth a warning), shown or run.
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

namespace quarnet::py {

namespace {

// A plan, with the configuration file that was rejected (if one was) while
// loading the settings it follows, and whether the repository file's yolo
// was ignored.
struct PlannedRun : StepPlan {
  std::optional<std::string> rejected_config, rejection_reason;
  bool repository_yolo_ignored = false;
  // The breakdown of the prompt's material and its size as printed,
  // counted together on first use (--json shows both).
  mutable std::optional<PromptTokens> tokens;
};

const PromptTokens& counted(const PlannedRun& plan) {
  if (!plan.tokens) plan.tokens = prompt_tokens(plan.prompt, plan.pieces, plan.cwd);
  return *plan.tokens;
}

const ClassDef<AgentRunResult> kRunResult = {
    "RunResult",
    {attr("exit_code", &AgentRunResult::exit_code), attr("stdout", &AgentRunResult::stdout_text),
     attr("stderr", &AgentRunResult::stderr_text)}};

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
     plan_attr("rejected_config", &PlannedRun::rejected_config),
     plan_attr("rejection_reason", &PlannedRun::rejection_reason),
     plan_attr("repository_yolo_ignored", &PlannedRun::repository_yolo_ignored),
     computed<PlannedRun>("sections", [](const PlannedRun& p) { return prompt_section_list(counted(p).sections); }),
     // The size of the prompt as `qn prompt` prints it (the text and a line
     // feed), in tokens: what `qn prompt STEP | qn tokens` counts.
     computed<PlannedRun>("prompt_tokens", [](const PlannedRun& p) { return to_py(counted(p).printed); })},
    kPlanMethods};

PyObject* plan_step_py(StepPlanRequest& r) {
  ConfigReport config = explain_config(r.repo_root);
  auto planned = plan_step(r, config.config);
  if (!planned.ok()) return raise_error(planned.error());
  PlannedRun run;
  static_cast<StepPlan&>(run) = std::move(planned).value();
  run.repository_yolo_ignored = config.repository_sets_home_only_key;
  for (const ConfigFileReport* f : {&config.home, &config.repository}) {
    if (f->status != ConfigFileReport::Status::Rejected) continue;
    run.rejected_config = f->path;
    run.rejection_reason = f->reason;
  }
  return make_instance(kPlan, std::move(run));
}

struct NoCall {};

PyObject* known_backends_py(NoCall&) { return to_py(known_backends()); }

const Table kTable = {
    {class_of(kRunResult), class_of(kPlan)},
    {
        def("plan_step", plan_step_py,
          {path("repo_root", &StepPlanRequest::repo_root), arg("step", &StepPlanRequest::step),
           arg("directions", &StepPlanRequest::directions), arg("auto", &StepPlanRequest::auto_run, true),
           arg("clipboard", &StepPlanRequest::clipboard, false), arg("model", &StepPlanRequest::model),
           arg("docs", &StepPlanRequest::qndocs), arg("diff", &StepPlanRequest::diff),
           arg("area", &StepPlanRequest::area), arg("wave", &StepPlanRequest::wave),
           arg("stream", &StepPlanRequest::stream, false), arg("render", &StepPlanRequest::render)}),
        def("known_backends", known_backends_py, {}),
    }};

}  // namespace

const Table& step_run_table() { return kTable; }

}  // namespace quarnet::py
