// Window counting (see window.h). In a window of plain ASCII (bytes 0x21 to
// 0x7E but the apostrophe) every character is a letter, a digit or a
// symbol, and the split pattern reduces to: a run of letters, led by a lone
// symbol before it if there is one; a run of symbols; up to three digits.
// The piece starts then follow from bit masks of the three classes.
//
// Within each piece the merge is first worked out from the byte pairs
// alone, for all the window's pieces at once:
// - Merging only pairs of single bytes (as if the vocabulary held no token
//   longer than two bytes) takes pairs in increasing order (rank, then
//   position), each once both its bytes are still single: the greedy
//   matching on the path of pairs. A pair is taken exactly when no lower
//   adjacent pair is taken, which two passes of bit operations decide: one
//   following chains of lower pairs to the left, one to the right (see
//   `alternate`).
// - Merging with the whole vocabulary makes the same choices as long as
//   no longer candidate (two adjacent parts, one of them a taken pair) is a
//   token lower than the pair merged next. The candidates are, around each
//   taken pair, the three bytes it makes with the byte before and with the
//   byte after it, and the four bytes it makes with a taken pair next to
//   it. When none is a token (a filter of the three- and four-byte tokens
//   answers most), the piece has its length minus its taken pairs tokens.
// - Pair merges come in increasing order, so a candidate that is a token
//   changes nothing while it ranks above the pair merges during its life:
//   until the merge that ends it, or to the end. When all do, the merge goes
//   on from the taken pairs (count_after_pairs); else it still makes every
//   pair merge below the lowest such token first, and goes on from there.
// - A piece that is itself a token counts one.
// Windows need SSE2 (every x86-64 processor); elsewhere the text is counted
// piece by piece.
#include "tokenizer/window.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>

namespace quarnet::tokenizer {
namespace {

struct Classes {
  uint64_t plain = 0, letter = 0, digit = 0;
};

// Whether the first 16 bytes are all plain.
[[gnu::always_inline]] inline bool plain16(const uint8_t* w) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w));
  __m128i plain = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(0x20)),
                                _mm_cmplt_epi8(v, _mm_set1_epi8(0x7F)));
  plain = _mm_andnot_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\'')), plain);
  return _mm_movemask_epi8(plain) == 0xFFFF;
}

[[gnu::always_inline]] inline Classes classify(const uint8_t* w) {
  Classes c;
  for (unsigned b = 0; b < 4; ++b) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 16 * b));
    // Signed comparisons: bytes from 0x80 up are negative, never plain.
    __m128i plain = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(0x20)),
                                  _mm_cmplt_epi8(v, _mm_set1_epi8(0x7F)));
    plain = _mm_andnot_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\'')), plain);
    __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));
    __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)),
                                   _mm_cmplt_epi8(lower, _mm_set1_epi8('z' + 1)));
    __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                                  _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
    c.plain |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(plain))} << (16 * b);
    c.letter |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(letter))} << (16 * b);
    c.digit |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(digit))} << (16 * b);
  }
  return c;
}

uint64_t reverse(uint64_t x) {
  x = ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
  x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
  x = ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
  return __builtin_bswap64(x);
}

// For lower[i] = "pair i - 1 is lower than pair i", the bits t with
// t[i] = !(lower[i] && t[i - 1]): 1 outside runs of `lower`, and along each
// run 0, 1, 0, ... from its first bit. t[i] is then whether pair i is taken
// as far as the pairs to its left decide (those below it in a chain).
uint64_t alternate(uint64_t lower) {
  constexpr uint64_t kOdd = 0xAAAAAAAAAAAAAAAAull;
  const uint64_t firsts = lower & ~(lower << 1);
  // Adding a run's first bit clears the run when that bit is odd.
  const uint64_t odd_runs = lower & ~(lower + (firsts & kOdd));
  const uint64_t even_runs = lower ^ odd_runs;
  return ~lower | (even_runs & kOdd) | (odd_runs & ~kOdd);
}

// Bit count: the instruction where the caller may use it, else without it
// (it is not in the baseline x86-64 set, where the compiler would call a
// library routine).
template <bool kFast>
[[gnu::always_inline]] inline unsigned bit_count(uint64_t x) {
  if constexpr (kFast) return static_cast<unsigned>(__builtin_popcountll(x));
  x = x - ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<unsigned>((x * 0x0101010101010101ull) >> 56);
}

// The n (3 or 4) bytes at p as a little-endian integer (4 are readable).
uint64_t load_key(const uint8_t* p, size_t n) {
  uint32_t k;
  std::memcpy(&k, p, 4);
  return n == 4 ? k : k & 0xFFFFFF;
}

}  // namespace

// x86-64 processors from about 2013 on have instructions for bit counts,
// trailing zero counts and shifts by a register that take a fraction of
// the baseline ones' time; the window is compiled for them too, and the
// processor picks.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUARNET_WINDOW_BMI2 1
namespace {
bool has_bmi2() {
  static const bool yes = __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
                          __builtin_cpu_supports("popcnt");
  return yes;
}
}  // namespace

__attribute__((target("bmi,bmi2,popcnt"))) size_t WindowCounter::count_bmi2(const uint8_t* w,
                                                                             uint64_t& total) {
  return count_with<true>(w, total);
}
#endif

WindowCounter::WindowCounter(const Vocab& vocab, PieceCounter& pieces, const uint8_t* end)
    : vocab_(vocab), pieces_(pieces), end_(end) {
#ifdef QUARNET_WINDOW_BMI2
  bmi2_ = has_bmi2();
#endif
}

size_t WindowCounter::count(const uint8_t* w, uint64_t& total) {
#ifdef QUARNET_WINDOW_BMI2
  if (bmi2_) return count_bmi2(w, total);
#endif
  return count_with<false>(w, total);
}

template <bool kFast>
inline size_t WindowCounter::count_with(const uint8_t* w, uint64_t& total) {
  if (!plain16(w)) return 0;
  const Classes c = classify(w);
  const unsigned plain_len = std::countr_one(c.plain);
  if (plain_len < 48) return 0;
  const uint64_t in = plain_len == 64 ? ~uint64_t{0} : (uint64_t{1} << plain_len) - 1;
  const uint64_t letters = c.letter & in, digits = c.digit & in;
  const uint64_t symbols = c.plain & in & ~letters & ~digits;

  // Piece starts: first letters, unless led by a lone symbol; first
  // symbols; and every third digit of a run from its first.
  const uint64_t symbol_firsts = symbols & ~(symbols << 1);
  const uint64_t leads = symbol_firsts & ~(symbols >> 1) & (letters >> 1);
  uint64_t bounds = (letters & ~(letters << 1) & ~(leads << 1)) | symbol_firsts;
  const uint64_t digit_runs3 = digits & (digits << 1) & (digits << 2);
  for (uint64_t g = digits & ~(digits << 1); g; g = (g << 3) & digit_runs3) bounds |= g;
  // The last start's piece may go on past the plain bytes: count up to it.
  const unsigned last = 63 - std::countl_zero(bounds);
  if (last < 4) return 0;
  const uint64_t starts = bounds & ((uint64_t{1} << last) - 1);

  // Whether the pieces of four bytes or more are tokens themselves; when
  // at most one is not, the pieces are counted one by one.
  const uint64_t long_starts = starts & ~(bounds >> 1) & ~(bounds >> 2) & ~(bounds >> 3);
  uint64_t whole = 0;
  uint64_t maybe_whole = 0;
  for (uint64_t m = long_starts; m; m &= m - 1) {
    const unsigned j = std::countr_zero(m);
    const unsigned len = std::countr_zero(bounds >> (j + 1)) + 1;
    maybe_whole |= (m & (0 - m)) & (0 - uint64_t{vocab_.may_be_piece_token(w + j, len)});
  }
  for (uint64_t m = maybe_whole; m; m &= m - 1) {
    const unsigned j = std::countr_zero(m);
    const unsigned len = std::countr_zero(bounds >> (j + 1)) + 1;
    whole |= uint64_t{vocab_.rank(w + j, len, end_) != kNoRank} << j;
  }
  if (bit_count<kFast>(long_starts & ~whole) <= 1) {
    uint64_t tokens = 0;
    for (uint64_t m = starts; m; m &= m - 1) {
      const unsigned j = std::countr_zero(m);
      const unsigned len = std::countr_zero(bounds >> (j + 1)) + 1;
      tokens += (whole >> j) & 1 ? 1 : pieces_.count_any(w + j, len);
    }
    total += tokens;
    return last;
  }

  // The place of pair i (bytes i and i + 1) in rank order, kNoOrder (above
  // all) when it is no token. Pair a is lower than pair b > a, so merges
  // first, when its place is not above b's. Which pairs are lower than the
  // one before them, than the one after them, and than the one two after.
  uint64_t has, lower, higher, below2;
  alignas(16) int16_t orders[80];
  int16_t* order = orders + 8;
  {
    orders[7] = Vocab::kNoOrder;  // before pair 0
    for (unsigned i = 0; i < 64; ++i) order[i] = vocab_.pair_order(w + i);
    order[64] = order[65] = order[66] = Vocab::kNoOrder;
    uint64_t none = 0, above_before = 0, above_after2 = 0;
    higher = 0;
    const __m128i no_order = _mm_set1_epi16(Vocab::kNoOrder);
    auto at = [&](int i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(order + i)); };
    // One bit per 16-bit lane, for the lanes of two comparisons.
    auto bits = [](__m128i lo, __m128i hi) {
      return uint64_t(static_cast<uint16_t>(_mm_movemask_epi8(_mm_packs_epi16(lo, hi))));
    };
    for (int i = 0; i < 64; i += 16) {
      const __m128i cur = at(i), cur2 = at(i + 8);
      none |= bits(_mm_cmpeq_epi16(cur, no_order), _mm_cmpeq_epi16(cur2, no_order)) << i;
      above_before |= bits(_mm_cmpgt_epi16(at(i - 1), cur), _mm_cmpgt_epi16(at(i + 7), cur2)) << i;
      higher |= bits(_mm_cmpgt_epi16(cur, at(i + 1)), _mm_cmpgt_epi16(cur2, at(i + 9))) << i;
      above_after2 |= bits(_mm_cmpgt_epi16(cur, at(i + 2)), _mm_cmpgt_epi16(cur2, at(i + 10))) << i;
    }
    // Pairs within the counted pieces only.
    has = ~none & ((uint64_t{1} << (last - 1)) - 1);
    lower = ~above_before;
    below2 = ~above_after2;
  }
  // A pair across a piece start never merges, nor counts as lower.
  const uint64_t valid = has & ~(bounds >> 1);
  lower &= valid << 1;
  higher &= valid >> 1;
  const uint64_t taken = alternate(lower) & reverse(alternate(reverse(higher))) & valid;

  // Candidates to check: three bytes around each taken pair, and at the
  // start of every three-byte piece (which may be a token by itself);
  // four bytes over two adjacent taken pairs. Only inside one piece.
  const uint64_t inside3 = ~(bounds >> 1) & ~(bounds >> 2) & ((uint64_t{1} << last) - 1);
  const uint64_t inside4 = inside3 & ~(bounds >> 3);
  const uint64_t three_byte_pieces = starts & (bounds >> 3) & inside3;
  uint64_t unsure3 = 0, unsure4 = 0;
  // A taken pair and the byte after it, unless that byte's pair merges
  // first; the byte before a taken pair, unless that byte's pair does.
  const uint64_t next_first = (taken >> 2) & ~below2;
  const uint64_t before_first = (taken & below2) << 1;
  const uint64_t check3 =
      (taken & ~next_first) | ((taken >> 1) & ~before_first) | three_byte_pieces;
  for (uint64_t m = check3 & inside3; m; m &= m - 1) {
    const unsigned j = std::countr_zero(m);
    unsure3 |= (m & (0 - m)) & (0 - uint64_t{vocab_.may_be_small_token(load_key(w + j, 3), 3)});
  }
  for (uint64_t m = taken & (taken >> 2) & inside4; m; m &= m - 1) {
    const unsigned j = std::countr_zero(m);
    unsure4 |= (m & (0 - m)) & (0 - uint64_t{vocab_.may_be_small_token(load_key(w + j, 4), 4)});
  }
  // Pieces counted on their own: those holding an unsure candidate, and
  // pieces of four bytes or more that are tokens themselves.
  uint64_t alone = 0;
  for (uint64_t m = unsure3 | unsure4; m; m &= m - 1) {
    const unsigned j = std::countr_zero(m);
    alone |= uint64_t{1} << (63 - std::countl_zero(starts & ((uint64_t{2} << j) - 1)));
  }

  uint64_t tokens = last - bit_count<kFast>(taken);
  for (uint64_t m = alone | whole; m; m &= m - 1) {
    const unsigned j = std::countr_zero(m);
    const unsigned len = std::countr_zero(bounds >> (j + 1)) + 1;
    const uint64_t piece = ((uint64_t{1} << len) - 1) << j;
    tokens -= len - bit_count<kFast>(taken & piece);
    if ((whole >> j) & 1) {
      tokens += 1;
    } else if (len >= 4 && len <= BpeCounter::kTinyMax) {
      tokens += count_after_pairs(w + j, len, order + j, taken >> j, unsure3 >> j, unsure4 >> j);
    } else {
      tokens += pieces_.count_any(w + j, len);
    }
  }
  total += tokens;
  return last;
}

// The count of the piece p[0..n) (4 <= n <= 32), one of whose candidates
// may be a token. Its merge makes the taken pairs first, in their order, as
// merging pairs alone would, unless a candidate that is a token (among the
// unsure ones) comes before a pair merge while it exists: a candidate made
// of a taken pair and a byte that another taken pair takes exists until
// that pair merges; the others exist to the end, and must come after every
// pair merge that follows the one forming them. When none comes before,
// the merge goes on from the taken pairs, where only the candidates that
// exist to the end can be tokens; else it still makes the pair merges below
// the lowest such token first (nothing can come before them), and goes on
// from there. Bits and places are relative to the piece.
uint64_t WindowCounter::count_after_pairs(const uint8_t* p, size_t n, const int16_t* order,
                                          uint64_t taken, uint64_t unsure3, uint64_t unsure4) const {
  const uint64_t piece = (uint64_t{1} << n) - 1;
  taken &= piece >> 1;
  // Whether pair a merges after pair b; the rank of pair a.
  auto after = [&](unsigned a, unsigned b) {
    return order[a] > order[b] || (order[a] == order[b] && a > b);
  };
  auto rank = [&](unsigned a) { return vocab_.pair_rank(p + a); };
  // The highest rank among the taken pairs that merge after pair `formed`.
  auto last_after = [&](unsigned formed) {
    uint32_t highest = 0;
    for (uint64_t m = taken; m; m &= m - 1) {
      const unsigned t = std::countr_zero(m);
      if (after(t, formed)) highest = std::max(highest, rank(t));
    }
    return highest;
  };
  // The lowest rank among the candidates that are tokens and may exist,
  // and whether each of them comes after every pair merge it must.
  uint32_t lowest = kNoRank;
  bool after_all = true;
  // Those that exist to the end: how many, and where the last one starts.
  unsigned lasting = 0, lasting_at = 0, lasting_len = 0;
  int32_t tiny[BpeCounter::kTinyMax];
  for (int32_t& k : tiny) k = BpeCounter::kTinyNone;
  uint32_t rank3[BpeCounter::kTinyMax], rank4[BpeCounter::kTinyMax];
  for (uint64_t m = unsure3 & piece; m; m &= m - 1) {
    const unsigned j = std::countr_zero(m);
    const uint32_t r = rank3[j] = vocab_.small_rank(load_key(p + j, 3), 3);
    if (r == kNoRank) continue;
    if ((taken >> j) & 1) {  // pair j and the byte after it
      if ((taken >> (j + 2)) & 1) {  // until pair j + 2 merges
        if (after(j + 2, j)) {
          lowest = std::min(lowest, r);
          after_all &= r > rank(j + 2);
        }
        continue;
      }
      after_all &= r > last_after(j);
    } else {  // the byte before pair j + 1
      if (j > 0 && ((taken >> (j - 1)) & 1)) {  // until pair j - 1 merges
        if (after(j - 1, j + 1)) {
          lowest = std::min(lowest, r);
          after_all &= r > rank(j - 1);
        }
        continue;
      }
      after_all &= r > last_after(j + 1);
    }
    lowest = std::min(lowest, r);
    tiny[j] = BpeCounter::tiny_key(r, j);
    ++lasting, lasting_at = j, lasting_len = 3;
  }
  for (uint64_t m = unsure4 & piece; m; m &= m - 1) {
    const unsigned j = std::countr_zero(m);
    const uint32_t r = rank4[j] = vocab_.small_rank(load_key(p + j, 4), 4);
    if (r == kNoRank) continue;
    after_all &= r > last_after(after(j, j + 2) ? j : j + 2);
    lowest = std::min(lowest, r);
    tiny[j] = BpeCounter::tiny_key(r, j);
    ++lasting, lasting_at = j, lasting_len = 4;
  }
  if (after_all) {
    // With no token among the candidates that exist to the end, the merge
    // ends where the pairs' ends.
    if (lasting == 0) return n - bit_count<false>(taken);
    const uint64_t starts = (~(taken << 1) & piece) | (uint64_t{1} << n);
    if (lasting == 1) {
      // That one merges next, and the merge ends there unless the part it
      // makes (a..f) and a part next to it make a token.
      const unsigned a = lasting_at, f = a + lasting_len;
      const unsigned before = a == 0 ? 0 : 63 - std::countl_zero(starts & ((uint64_t{1} << a) - 1));
      const unsigned after_end = std::countr_zero(starts & ~((uint64_t{2} << f) - 1));
      const bool more = (a > 0 && vocab_.rank(p + before, f - before, end_) != kNoRank) ||
                        (f < n && vocab_.rank(p + a, after_end - a, end_) != kNoRank);
      if (!more) return n - bit_count<false>(taken) - 1;
    }
    return pieces_.count_from_parts(p, n, starts, tiny);
  }
  // Else the merge still takes the pairs below the lowest such candidate
  // first: go on from there. The candidates there are among those above:
  // three or four bytes are no token unless unsure.
  uint64_t first = 0;
  for (uint64_t m = taken; m; m &= m - 1) {
    const unsigned t = std::countr_zero(m);
    first |= uint64_t{rank(t) < lowest} << t;
  }
  const uint64_t starts = (~(first << 1) & piece) | (uint64_t{1} << n);
  for (int32_t& k : tiny) k = BpeCounter::kTinyNone;
  for (uint64_t m = starts & piece; m; m &= m - 1) {
    const unsigned i = std::countr_zero(m);
    const bool pair = (first >> i) & 1;
    const unsigned e = i + 1 + pair;  // the next part
    if (e >= n) break;
    const bool next_pair = (first >> e) & 1;
    const uint32_t r3 = ((unsure3 >> i) & 1) ? rank3[i] : kNoRank;
    const uint32_t r4 = ((unsure4 >> i) & 1) ? rank4[i] : kNoRank;
    const uint32_t r = pair ? (next_pair ? r4 : r3) : (next_pair ? r3 : rank(i));
    tiny[i] = BpeCounter::tiny_key(r, i);
  }
  return pieces_.count_from_parts(p, n, starts, tiny);
}

}  // namespace quarnet::tokenizer

#else

namespace quarnet::tokenizer {

WindowCounter::WindowCounter(const Vocab& vocab, PieceCounter& pieces, const uint8_t* end)
    : vocab_(vocab), pieces_(pieces), end_(end) {}

size_t WindowCounter::count(const uint8_t*, uint64_t&) { return 0; }

}  // namespace quarnet::tokenizer

#endif
