// Step texts: the front matter block split off and read.
#include <string>

#include "fuzz_target.h"
#include "steps/step.h"

using namespace quarnet;

QUARNET_FUZZ_TARGET(front_matter) {
  auto fm = parse_front_matter(input);
  if (!fm.ok()) return;
  const std::string& body = fm->body;
  fuzz::check(body.size() <= input.size() && input.substr(input.size() - body.size()) == body,
              "the body is the end of the text");
  if (body.size() == input.size())
    fuzz::check(fm->directions.empty() && !fm->model && !fm->interactive,
                "a text that is all body has no front matter values");
}
