// The token counter on any bytes: whole, in two parts cut anywhere, in
// small parts keeping little of a piece, and up to a limit; and the lossy
// decoding of the bytes in two parts.
#include <algorithm>

#include "fuzz_target.h"
#include "text.h"
#include "tokenizer/count.h"

using namespace quarnet;

QUARNET_FUZZ_TARGET(token_count) {
  uint64_t n = count_tokens(input);
  fuzz::check(n >= 1, "a count is at least 1");
  fuzz::check(n <= std::max<uint64_t>(input.size(), 1), "no more tokens than bytes");
  if (input.empty()) return;

  // Cut where the first byte says: inside characters and pieces alike.
  const size_t cut = static_cast<uint8_t>(input[0]) * input.size() / 256;
  TokenStream stream;
  stream.add(input.substr(0, cut));
  stream.add(input.substr(cut));
  fuzz::check(stream.finish() == n, "a text counted in two parts counts as the whole");
  // Keeping only a few bytes of a piece that goes on: it is counted as it
  // comes, up to places in it that no token spans.
  TokenStream short_hold(16);
  for (size_t i = 0; i < input.size(); i += 7) short_hold.add(input.substr(i, 7));
  fuzz::check(short_hold.finish() == n, "a piece counted as it comes counts as the whole");
  fuzz::check(count_tokens_up_to(input, n + 1) == n, "a count below the limit is exact");
  fuzz::check(count_tokens_up_to(input, n) >= n, "a count that reaches the limit says so");

  LossyDecoder decoder;
  std::string text(decoder.decode(input.substr(0, cut), false));
  text += decoder.decode(input.substr(cut), true);
  fuzz::check(text == decode_lossy(input), "bytes decoded in two parts decode as the whole");
}
