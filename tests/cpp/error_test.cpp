// Display texts of the error values and how they nest when converted.
#include "error.h"

#include <gtest/gtest.h>

namespace quarnet {
namespace {

// Each LoadError kind is wrapped in a CoreError. Direction, step and io kinds gain the "execution
// failed: " prefix, while the not-found step and the flow kinds show their own text alone.
TEST(Errors, LoadErrorsThroughTheEngine) {
  struct Case {
    LoadError load;
    std::string core;
  } cases[] = {
      {{LoadError::Kind::DirectionNotFound, "clarity"}, "execution failed: direction not found: clarity"},
      {{LoadError::Kind::StepNotFound, "review"}, "step not found: review"},
      {{LoadError::Kind::FlowNotFound, "f"}, "flow not found: f"},
      {{LoadError::Kind::InvalidFlow, "f"}, "invalid flow: f"},
      {{LoadError::Kind::InvalidStep, "s"}, "execution failed: invalid step: s"},
      {{LoadError::Kind::InvalidDirection, "d"}, "execution failed: invalid direction: d"},
      {LoadError(SysError{2}), "execution failed: io error: No such file or directory (os error 2)"},
  };
  // The CoreError is built from the LoadError itself, so this checks the conversion as well as the
  // display text.
  for (const auto& c : cases) EXPECT_EQ(CoreError(c.load).display(), c.core);
}

TEST(Errors, GitErrorDisplayHidesStandardError) {
  GitError e = GitError::command_failed("git push -u origin topic", "rejected");
  EXPECT_EQ(e.display(), "git command failed: git push -u origin topic");
  EXPECT_EQ(e.stderr_text, "rejected");
  // A SysError converts to a GitError whose display is the io error with the OS message and code.
  EXPECT_EQ(GitError(SysError{13}).display(), "io error: Permission denied (os error 13)");
}

}  // namespace
}  // namespace quarnet
