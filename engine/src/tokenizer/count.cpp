// The token counter (see count.h): the process-wide tokenizer, built once on
// first use from the vocabulary compiled into the module, then read-only.
// A count splits the text into pieces and adds up each piece's tokens: one
// when the whole piece is a token (most words), else its byte-pair merge.
#include "tokenizer/count.h"

#include <algorithm>

#include "tokenizer/bpe.h"
#include "tokenizer/cuts.h"
#include "tokenizer/piece_count.h"
#include "tokenizer/piece_cache.h"
#include "tokenizer/pieces.h"
#include "tokenizer/text_window.h"
#include "tokenizer/vocab.h"
#include "tokenizer/wide_run.h"
#include "tokenizer/window.h"

namespace quarnet {
namespace {

using tokenizer::CutTest;
using tokenizer::Vocab;
using tokenizer::VocabData;

struct Tokenizer {
  explicit Tokenizer(const VocabData& d) : vocab(d), cuts(d, vocab) {}
  Vocab vocab;
  CutTest cuts;
};

bool usable(const VocabData& d) {
  return d.token_count > 256 && d.token_count <= (1u << 24) && d.max_token_len >= 8 && d.max_token_len <= 255 &&
         d.short_bits >= 8 && d.short_bits <= 24 && d.long_bits >= 4 && d.long_bits <= 24 &&
         d.trigram_word_bits >= 4 && d.trigram_word_bits <= 24 &&
         d.quadgram_word_bits >= 4 && d.quadgram_word_bits <= 24 && d.short_slots && d.long_slots && d.long_pool && d.pair_ranks &&
         d.bigrams && d.trigrams && d.quadgrams && d.filter && d.filter_word_bits >= 4 &&
         d.filter_word_bits <= 24 && d.small_tokens && d.small_token_word_bits >= 4 &&
         d.small_token_word_bits <= 24 && d.small_slots &&
         d.small_slot_bits >= 4 && d.small_slot_bits <= 24 && d.heads &&
         d.head_word_bits >= 4 && d.head_word_bits <= 24 && d.pair_orders && d.wide_chars;
}

// The tokenizer, or null when the compiled-in tables are unusable; then the
// counter estimates for the life of the process. Built once (C++ static
// initialisation is safe against concurrent first calls).
const Tokenizer* shared_tokenizer() {
  static const Tokenizer* tokenizer = []() -> const Tokenizer* {
    if (!usable(tokenizer::kVocabData)) return nullptr;
    static const Tokenizer instance(tokenizer::kVocabData);
    return &instance;
  }();
  return tokenizer;
}

}  // namespace

uint64_t estimate_tokens(std::string_view utf8_text) {
  return std::max<uint64_t>(utf8_text.size() / 3, 1);
}

namespace {

// The tokens of the pieces of s[0..n) taken as a whole text (0 for none).
uint64_t count_pieces(const Tokenizer& tok, const uint8_t* s, size_t n) {
  const uint8_t* end = s + n;
  tokenizer::PieceCounter pieces(tok.vocab, tok.cuts, tokenizer::PieceCache::local(), end);
  tokenizer::WindowCounter windows(tok.vocab, pieces, end);
  tokenizer::TextWindowCounter text(pieces);
  tokenizer::WideRunCounter wide(tok.vocab, tok.cuts, pieces);
  static_assert(tokenizer::TextWindowCounter::kReach == tokenizer::WindowCounter::kReach);
  uint64_t total = 0;
  // Windows are tried where a piece begins, plain ASCII first; after each
  // one that counts nothing, the pieces are taken one by one for twice as
  // long as before.
  size_t alone = 0;
  for (size_t pos = 0; pos < n;) {
    if (n - pos >= tokenizer::WindowCounter::kReach) {
      uint64_t tokens = 0;
      size_t used = windows.count(s + pos, tokens);
      if (!used) used = text.count(s + pos, tokens);
      if (used) {
        total += tokens;
        pos += used;
        alone = 0;
        continue;
      }
    }
    alone = std::clamp<size_t>(2 * alone, tokenizer::WindowCounter::kWidth, 4096);
    for (const size_t until = std::min(n, pos + alone); pos < until;) {
      // Pieces of letters of three bytes (Han, kana, Hangul, ...), maybe
      // after a mark or a space.
      const uint8_t b = s[pos];
      if ((b & 0xF0) == 0xE0 || (b < 0x80 && pos + 1 < n && (s[pos + 1] & 0xF0) == 0xE0)) {
        if (const size_t stop = wide.count(s, n, pos, total)) {
          pos = stop;
          continue;
        }
      }
      size_t stop = tokenizer::ascii_piece_end(s, n, pos);
      if (stop == 0) stop = tokenizer::piece_end(s, n, pos);
      total += pieces.count_any(s + pos, stop - pos);
      pos = stop;
    }
  }
  return total;
}

// The tokens of p[0..n), n >= 1, a part of a piece with a place that no
// token spans or an end of the piece on each side.
uint64_t part_tokens(tokenizer::PieceCounter& pieces, const uint8_t* p, size_t n) {
  // A long part is split at such places in it too, its parts counted one
  // by one (a part is no token when it is longer than any).
  return n < 256 ? pieces.count_part(p, n) : pieces.count(p, n);
}

const uint8_t* bytes_of(std::string_view text) { return reinterpret_cast<const uint8_t*>(text.data()); }

}  // namespace

uint64_t count_tokens(std::string_view utf8_text) {
  const Tokenizer* tok = shared_tokenizer();
  if (!tok) return estimate_tokens(utf8_text);
  return std::max<uint64_t>(count_pieces(*tok, bytes_of(utf8_text), utf8_text.size()), 1);
}

uint64_t count_tokens_up_to(std::string_view utf8_text, uint64_t limit) {
  const Tokenizer* tok = shared_tokenizer();
  if (!tok) return estimate_tokens(utf8_text);
  const uint8_t* s = bytes_of(utf8_text);
  const size_t n = utf8_text.size();
  // Counted in stretches that end where a piece ends whatever follows, so
  // that each stretch counts as it does within the whole text.
  constexpr size_t kStretch = 1 << 16;
  uint64_t total = 0;
  size_t done = 0;
  while (n - done > 2 * kStretch && total < limit) {
    const size_t cut = tokenizer::safe_cut(s + done, kStretch, kStretch / 2);
    if (cut == 0) break;
    total += count_pieces(*tok, s + done, cut);
    done += cut;
  }
  if (total < limit) total += count_pieces(*tok, s + done, n - done);
  return std::max<uint64_t>(total, 1);
}

void TokenStream::add(std::string_view part) {
  const Tokenizer* tok = shared_tokenizer();
  if (!tok) {
    bytes_ += part.size();
    return;
  }
  // Counts what the text decides, in place: up to the last place where a
  // piece ends whatever follows. Only the rest (the start of a piece) is
  // kept for the next part.
  constexpr size_t kJoin = 1 << 16;
  while (!part.empty()) {
    const uint8_t* s = bytes_of(part);
    if (pending_.empty()) {
      const size_t cut = tokenizer::safe_cut(s, part.size(), 0);
      total_ += count_pieces(*tok, s, cut);
      pending_.assign(part.substr(cut));
      if (pending_.size() >= next_hold_) shorten();
      return;
    }
    // The piece that the pending text starts goes on into the part: join
    // the two up to a place to cut near the part's start (the characters
    // around such a place are the part's own), looked for in a stretch
    // that grows from 256 bytes.
    size_t window = 0, cut = 0;
    for (size_t reach = 256; cut == 0 && window < std::min(part.size(), kJoin); reach *= 4) {
      window = std::min({part.size(), kJoin, reach});
      cut = tokenizer::safe_cut(s, window, 4);
    }
    if (cut == 0) {
      pending_.append(part.substr(0, window));
      part.remove_prefix(window);
      if (pending_.size() >= next_hold_) shorten();
      continue;
    }
    pending_.append(part.substr(0, cut));
    count_pending(pending_.size());
    part.remove_prefix(cut);
  }
}

void TokenStream::count_pending(size_t n) {
  const Tokenizer& tok = *shared_tokenizer();
  const uint8_t* s = bytes_of(pending_);
  size_t from = 0;
  if (in_piece_) {
    // The last part of the piece of letters: a part, not a whole piece.
    tokenizer::PieceCounter pieces(tok.vocab, tok.cuts, tokenizer::PieceCache::local(), s + pending_.size());
    from = tokenizer::letters_end(s, n, 0);
    total_ += part_tokens(pieces, s, from);
    in_piece_ = false;
  }
  total_ += count_pieces(tok, s + from, n - from);
  pending_.erase(0, n);
  next_hold_ = hold_;
}

void TokenStream::shorten() {
  const Tokenizer& tok = *shared_tokenizer();
  // Past this far from the end of what is kept, a piece's end or a place
  // that no token spans is the same whatever comes next.
  constexpr size_t kMargin = 8;
  uint8_t* s = reinterpret_cast<uint8_t*>(pending_.data());
  size_t n = pending_.size();
  if (n == 0) return;
  tokenizer::PieceCounter pieces(tok.vocab, tok.cuts, tokenizer::PieceCache::local(), s + n);

  // Whole pieces that end well before the end: counted and dropped.
  size_t start = 0;
  if (in_piece_) {
    const size_t end = tokenizer::letters_end(s, n, 0);
    if (end + kMargin <= n) {
      total_ += part_tokens(pieces, s, end);
      start = end;
      in_piece_ = false;
    }
  }
  if (!in_piece_) {
    for (size_t end; (end = tokenizer::piece_end(s, n, start)) + kMargin <= n; start = end) {
      total_ += pieces.count_any(s + start, end - start);
    }
  }

  // A long run of one byte at the end, other than a digit (digits make
  // pieces of three): whole periods of its merge left out, their tokens
  // counted.
  const uint8_t b = s[n - 1];
  size_t run = 1;
  while (run < n - start && s[n - 1 - run] == b) ++run;
  uint32_t period = 0;
  uint64_t tokens = 0;
  if (b < 0x80 && !tokenizer::is_ascii_digit(b) && run >= 4 * tokenizer::BpeCounter::kRunSpan &&
      tokenizer::BpeCounter(tok.vocab).run_period(b, period, tokens)) {
    const size_t periods = (run - 2 * tokenizer::BpeCounter::kRunSpan) / period;
    pending_.erase(n - run, periods * period);
    total_ += periods * tokens;
    s = reinterpret_cast<uint8_t*>(pending_.data());
    n = pending_.size();
  }

  // A long piece of letters (maybe after one other character) that goes
  // on: counted up to the last place in it, not far from the end, that no
  // token spans; what follows is the rest of the piece.
  const size_t letters = in_piece_ || tokenizer::letters_end(s, n, start) > start
                             ? start
                             : start + tokenizer::char_len(s, n, start);
  constexpr size_t kSearch = 1 << 16;
  if (letters < n && tokenizer::letters_end(s, n, letters) + kMargin > n) {
    const size_t lowest = std::max(letters + 4, n > kSearch ? n - kSearch : 0);
    for (size_t cut = n > kMargin ? n - kMargin : 0; cut > lowest; --cut) {
      if ((s[cut] & 0xC0) == 0x80 || !tok.cuts.is_cut(s, n, cut)) continue;
      tokenizer::PieceCounter part(tok.vocab, tok.cuts, tokenizer::PieceCache::local(), s + n);
      total_ += part_tokens(part, s + start, cut - start);
      start = cut;
      in_piece_ = true;
      break;
    }
  }
  pending_.erase(0, start);
  // Tried again once what is kept has doubled, so that a piece that
  // cannot be shortened costs linear time.
  next_hold_ = std::max(hold_, 2 * pending_.size());
}

uint64_t TokenStream::finish() {
  const Tokenizer* tok = shared_tokenizer();
  if (!tok) {
    const uint64_t estimate = bytes_ / 3;
    bytes_ = 0;
    return estimate;
  }
  count_pending(pending_.size());
  const uint64_t total = total_;
  total_ = 0;
  return total;
}

}  // namespace quarnet
