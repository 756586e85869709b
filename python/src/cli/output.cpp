// Private bindings behind the output choices of `qn prompt`: the breakdown of
// a prompt's material, and copying text to the clipboard.
#include "prompt/clipboard_writer.h"
#include "prompt/sections.h"
#include "native.h"

namespace quarnet::py {

namespace {

const ClassDef<PromptSection> kSection = {
    "PromptSection",
    {attr("section", &PromptSection::section), attr("label", &PromptSection::label),
     attr("path", &PromptSection::path), attr("tokens", &PromptSection::tokens)}};

struct TextCall {
  std::string text;
};

// Answers the writer's name; RuntimeError with the reason when nothing was
// copied.
PyObject* copy_py(TextCall& c) {
  auto r = write_clipboard(c.text);
  return r.ok() ? to_py(*r) : raise_runtime(r.error());
}

const Table kTable = {{class_of(kSection)}, {def("copy_to_clipboard", copy_py, {text("text", &TextCall::text)})}};

}  // namespace

PyObject* prompt_section_list(const std::vector<PromptSection>& sections) { return instances(kSection, sections); }

const Table& output_table() { return kTable; }

}  // namespace quarnet::py
