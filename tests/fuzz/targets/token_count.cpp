// The token counter on any bytes.
#include <algorithm>

#include "fuzz_target.h"
#include "tokenizer/count.h"

using namespace quarnet;

QUARNET_FUZZ_TARGET(token_count) {
  uint64_t n = count_tokens(input);
  fuzz::check(n >= 1, "a count is at least 1");
  fuzz::check(n <= std::max<uint64_t>(input.size(), 1), "no more tokens than bytes");
}
