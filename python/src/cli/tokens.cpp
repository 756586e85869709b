// Private bindings of token counting over files, folders and standard
// input. Listing a folder's tracked files runs git (the lock is let go while
// it runs); reading and counting the files then runs on every core with the
// lock released.
#include "prompt/file_tokens.h"
#include "native.h"

namespace quarnet::py {

namespace {

const ClassDef<TokenCount> kCount = {
    "TokenCount",
    {computed<TokenCount>("argument", [](const TokenCount& t) { return uint64_t{t.argument}; }),
     attr("path", &TokenCount::path), attr("tokens", &TokenCount::tokens), attr("folder", &TokenCount::folder),
     attr("binary", &TokenCount::binary), attr("error", &TokenCount::error),
     attr("untracked_left", &TokenCount::untracked_left), attr("walked", &TokenCount::walked)}};

struct PathsCall {
  std::vector<std::string> paths;
  bool each_file = false;
  bool untracked = false;
};

PyObject* count_paths_py(PathsCall& c) {
  TokenPlan plan = plan_token_counts(c.paths, c.untracked);
  std::vector<TokenCount> counts = without_interpreter_lock([&] { return count_planned(plan, c.each_file); });
  return instances(kCount, std::move(counts));
}

struct NoArguments {};

// Standard input, read to its end and counted as it is read, with the lock
// released; a signal that stops a read runs Python's handlers, and reading
// goes on unless one raises.
PyObject* count_input_py(NoArguments&) {
  ReadCounter counter;
  std::string error;
  for (;;) {
    const ReadCounter::Outcome outcome = without_interpreter_lock([&] { return counter.read(0, false, &error); });
    if (outcome == ReadCounter::Outcome::Interrupted) {
      if (PyErr_CheckSignals() != 0) return nullptr;
      continue;
    }
    if (outcome == ReadCounter::Outcome::Failed) return raise_runtime(error);
    return to_py(uint64_t{counter.finish()});
  }
}

const Table kTable = {{class_of(kCount)},
                      {def("count_paths", count_paths_py,
                           {arg("paths", &PathsCall::paths), arg("each_file", &PathsCall::each_file, false),
                            arg("untracked", &PathsCall::untracked, false)}),
                       def("count_input", count_input_py, {})}};

}  // namespace

const Table& tokens_table() { return kTable; }

}  // namespace quarnet::py
