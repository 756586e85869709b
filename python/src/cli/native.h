// The parts of the private module, one table per binding file (native.cpp
// puts them together).
#pragma once

#include "frame.h"
#include "agent/step_plan.h"
#include "prompt/sections.h"

namespace quarnet::py {

const Table& catalog_table();     // steps and directions
const Table& tokens_table();      // counting files and folders
const Table& output_table();      // the breakdown of a prompt, the clipboard
const Table& repository_table();  // worktree top level, configuration report
const Table& step_run_table();    // step plans (run with their run() method)
const Table& summaries_table();   // the configured summaries: their state, writing them
const Table& workflows_table();   // the workflows with their journal, recovery points, undo
const Table& workflow_keys_table();  // publish and land settings, the editor, the autoprune's turn
const Table& stack_table();       // the stack of branches at a glance
const Table& abandon_plan_table();  // what abandoning a branch would throw away

// The pieces of a prompt's material, each with its size, as a list of
// PromptSection instances.
PyObject* prompt_section_list(const std::vector<PromptSection>& sections);

}  // namespace quarnet::py
