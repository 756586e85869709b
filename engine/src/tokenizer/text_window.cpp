// Text windows (see text_window.h). On ASCII bytes the split pattern comes
// down to rules about each byte and the one or two before it, which bit
// masks of the classes (letter, digit, white space, line break, space,
// other) decide for 64 bytes at once. A piece starts at:
// - the first letter of a run, unless the byte before leads it: white space
//   other than a line break, or a lone symbol that starts a piece itself
//   (not after a space, which takes the symbol along, and not an
//   apostrophe that starts a contraction);
// - the first symbol of a run, unless a space is right before it;
// - a contraction ('s, 'd, 'm, 't, 'll, 've, 're in any case) after an
//   apostrophe that starts a piece, and the byte after it;
// - every third digit of a run, from its first;
// - in a run of white space (line breaks right after a symbol belong to
//   the symbol's piece, not to the run): its first byte, the byte after its
//   last line break, and its last byte unless that is a line break.
// Only white space looks ahead beyond the next byte (a run's last line
// break, its last byte): a run that reaches the window's end or the first
// byte that is not ASCII is left undecided, and the window counts up to
// its start. The piece of the last start decided is not counted either
// (it may go on), so every piece counted lies whole in the window.
#include "tokenizer/text_window.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quarnet::tokenizer {
namespace {

// Below this many bytes decided, the window is not worth it.
constexpr unsigned kMinDecided = 12;

struct TextClasses {
  uint64_t ascii = 0, letter = 0, digit = 0, space = 0, line = 0, blank = 0, apostrophe = 0;
};

#if defined(__SSE2__)
[[gnu::always_inline]] inline TextClasses classify_text(const uint8_t* w) {
  TextClasses c;
  auto mask = [](__m128i m) { return uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(m))}; };
  for (unsigned b = 0; b < 4; ++b) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 16 * b));
    const __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));
    // Signed comparisons: bytes from 0x80 up are negative, in no class.
    const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)),
                                         _mm_cmplt_epi8(lower, _mm_set1_epi8('z' + 1)));
    const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                                        _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
    const __m128i blank = _mm_cmpeq_epi8(v, _mm_set1_epi8(' '));
    const __m128i space = _mm_or_si128(blank, _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('\t' - 1)),
                                                            _mm_cmplt_epi8(v, _mm_set1_epi8('\r' + 1))));
    const __m128i line = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
    const unsigned s = 16 * b;
    c.ascii |= (~mask(v) & 0xFFFF) << s;
    c.letter |= mask(letter) << s;
    c.digit |= mask(digit) << s;
    c.space |= mask(space) << s;
    c.line |= mask(line) << s;
    c.blank |= mask(blank) << s;
    c.apostrophe |= mask(_mm_cmpeq_epi8(v, _mm_set1_epi8('\''))) << s;
  }
  return c;
}
#else
inline TextClasses classify_text(const uint8_t* w) {
  TextClasses c;
  for (unsigned i = 0; i < 64; ++i) {
    const uint8_t b = w[i];
    const uint64_t bit = uint64_t{1} << i;
    if (b < 0x80) c.ascii |= bit;
    if (is_ascii_letter(b)) c.letter |= bit;
    if (is_ascii_digit(b)) c.digit |= bit;
    if (b == ' ' || (b >= '\t' && b <= '\r')) c.space |= bit;
    if (b == '\n' || b == '\r') c.line |= bit;
    if (b == ' ') c.blank |= bit;
    if (b == '\'') c.apostrophe |= bit;
  }
  return c;
}
#endif

uint64_t reverse_bits(uint64_t x) {
  x = ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
  x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
  x = ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
  return __builtin_bswap64(x);
}

// The lowest bit of `x` in each run of `runs` (x within runs): adding each
// run's first bit to the run less x carries up to its first bit of x.
uint64_t first_in_runs(uint64_t runs, uint64_t x) {
  return ((runs & ~x) + (runs & ~(runs << 1))) & x;
}

// The length of the contraction at the apostrophe w[a] (a + 1 < known), or
// 0; bytes from `known` on are not looked at.
unsigned contraction_at(const uint8_t* w, unsigned a, unsigned known) {
  const uint8_t c = w[a + 1] | 0x20;
  if (c == 's' || c == 'd' || c == 'm' || c == 't') return 2;
  if (a + 2 >= known) return 0;
  const uint8_t d = w[a + 2] | 0x20;
  return (c == 'l' && d == 'l') || (c == 'v' && d == 'e') || (c == 'r' && d == 'e') ? 3 : 0;
}

}  // namespace

uint64_t text_piece_starts(const uint8_t* w, unsigned& decided) {
  const TextClasses c = classify_text(w);
  const unsigned known = std::countr_one(c.ascii);
  decided = 0;
  if (known < kMinDecided) return 0;
  const uint64_t in = known == 64 ? ~uint64_t{0} : (uint64_t{1} << known) - 1;
  const uint64_t letter = c.letter & in, digit = c.digit & in, space = c.space & in;
  const uint64_t line = c.line & in, blank = c.blank & in;
  const uint64_t other = in & ~letter & ~digit & ~space;
  const uint64_t other_first = other & ~(other << 1);
  const uint64_t symbol_starts = other_first & ~(blank << 1);

  // Contractions, at apostrophes that start a piece.
  uint64_t contractions = 0, inside = 0, after = 0;
  for (uint64_t m = c.apostrophe & symbol_starts; m; m &= m - 1) {
    const unsigned a = std::countr_zero(m);
    if (a + 1 >= known) break;
    if (const unsigned k = contraction_at(w, a, known)) {
      contractions |= uint64_t{1} << a;
      inside |= ((uint64_t{1} << (k - 1)) - 1) << (a + 1);
      if (a + k < 64) after |= uint64_t{1} << (a + k);
    }
  }

  // Letters, unless led by the byte before.
  const uint64_t leads = (space & ~line) | (symbol_starts & ~contractions);
  const uint64_t letter_first = letter & ~(letter << 1);
  uint64_t starts = (letter_first & ~(leads << 1)) | symbol_starts;

  // Digits, in threes from the first of a run.
  const uint64_t third = digit & (digit << 1) & (digit << 2);
  for (uint64_t g = digit & ~(digit << 1); g; g = (g << 3) & third) starts |= g;

  // White space, but the line breaks right after a symbol: the first run
  // bit after a symbol carries through its run when added.
  const uint64_t line_after = line & (other << 1);
  const uint64_t taken = ((line + line_after) ^ line) & line;
  const uint64_t runs = space & ~taken;
  const uint64_t run_last = runs & ~(runs >> 1);
  starts |= (runs & ~(runs << 1)) | (run_last & ~line);
  if (const uint64_t breaks = line & runs) {
    const uint64_t last_break = reverse_bits(first_in_runs(reverse_bits(runs), reverse_bits(breaks)));
    starts |= (last_break << 1) & runs;
  }
  starts = (starts & ~inside) | after;

  // A run of white space that reaches the end of what is known is open:
  // its first byte is the last start decided.
  starts &= in;
  if ((runs >> (known - 1)) & 1) {
    const uint64_t before = ~runs & (in >> 1);  // bytes before the run's last that are not in it
    const unsigned first = before ? 64 - std::countl_zero(before) : 0;
    starts &= (uint64_t{2} << first) - 1;
  }
  decided = 63 - std::countl_zero(starts);
  return starts;
}

size_t TextWindowCounter::count(const uint8_t* w, uint64_t& total) {
  unsigned last = 0;
  const uint64_t starts = text_piece_starts(w, last);
  if (last < kMinDecided) return 0;
  const uint64_t counted = starts & ((uint64_t{1} << last) - 1);
  // The pieces of 3 to 8 bytes (most of them) are looked up in the table of
  // short pieces, all asked for first so that their lookups overlap.
  PieceCache& cache = pieces_.cache();
  uint64_t keys[64];
  uint32_t places[64];
  uint8_t lengths[64], offsets[64];
  unsigned shorts = 0;
  uint64_t tokens = 0;
  for (uint64_t m = counted; m; m &= m - 1) {
    const unsigned j = std::countr_zero(m);
    const unsigned len = std::countr_zero(starts >> (j + 1)) + 1;
    if (len > PieceCache::kShortMax) {
      tokens += pieces_.count_any(w + j, len);
      continue;
    }
    uint64_t key;
    std::memcpy(&key, w + j, 8);  // the window reaches 8 bytes past its end
    key &= ~uint64_t{0} >> (64 - 8 * len);
    const size_t place = cache.short_index(key, len);
    cache.prefetch_short(place);
    keys[shorts] = key;
    places[shorts] = static_cast<uint32_t>(place);
    lengths[shorts] = static_cast<uint8_t>(len);
    offsets[shorts++] = static_cast<uint8_t>(j);
  }
  for (unsigned i = 0; i < shorts; ++i) {
    const uint32_t known = cache.find_short_at(places[i], keys[i], lengths[i]);
    tokens += known ? known : pieces_.count_short_at(w + offsets[i], lengths[i], keys[i], places[i]);
  }
  total += tokens;
  return last;
}

}  // namespace quarnet::tokenizer
