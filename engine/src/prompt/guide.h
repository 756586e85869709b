// The product guide: a fixed Markdown text, placed at the head of every
// prompt, that tells the agent how the prompt is built and how steps hand
// off to one another. Its source is guide/guide.md, embedded at build time.
#pragma once

#include <string_view>

namespace quarnet {

std::string_view product_guide();

}  // namespace quarnet
