// Private bindings behind the output choices of `qn prompt`: the prompt with
// the breakdown of its material, and copying text to the clipboard.
#include "prompt/clipboard_writer.h"
#include "prompt/context.h"
#include "prompt/format.h"
#include "prompt/sections.h"
#include "records.h"

namespace quarnet::py {

namespace {

struct Breakdown {
  std::string prompt;
  uint64_t total = 0;
  std::vector<PromptSection> sections;
};

const ClassDef<PromptSection> kSection = {
    "PromptSection",
    {attr("section", &PromptSection::section), attr("label", &PromptSection::label),
     attr("path", &PromptSection::path), attr("tokens", &PromptSection::tokens)}};

const ClassDef<Breakdown> kBreakdown = {
    "PromptBreakdown",
    {attr("prompt", &Breakdown::prompt), attr("total", &Breakdown::total),
     computed<Breakdown>("sections", [](const Breakdown& b) { return instances(kSection, b.sections); })}};

PyObject* breakdown_py(ContextRequest& r) {
  return finish(gather_context(r), [](PromptComponents c) {
    return make_instance(kBreakdown, Breakdown{format(c), token_count(c), prompt_sections(c)});
  });
}

struct TextCall {
  std::string text;
};

// Answers the writer's name; RuntimeError with the reason when nothing was
// copied.
PyObject* copy_py(TextCall& c) {
  auto r = write_clipboard(c.text);
  return r.ok() ? to_py(*r) : raise_runtime(r.error());
}

}  // namespace

std::vector<Function> output_functions() {
  return {
      // The parameters of the public py_gather_context, so that one set of
      // keyword arguments serves both.
      def("prompt_breakdown", breakdown_py,
          {path("repo_root", &ContextRequest::repo_root), arg("step", &ContextRequest::step),
           arg("directions", &ContextRequest::directions), arg("run_mode", &ContextRequest::run_mode),
           arg("qndocs", &ContextRequest::qndocs, true), arg("diff_files", &ContextRequest::diff_files, true),
           arg("diff", &ContextRequest::diff, false), arg("clipboard", &ContextRequest::clipboard, false),
           arg("area", &ContextRequest::area), arg("wave", &ContextRequest::wave)}),
      def("copy_to_clipboard", copy_py, {text("text", &TextCall::text)}),
  };
}

}  // namespace quarnet::py
