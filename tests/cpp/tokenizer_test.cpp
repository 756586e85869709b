// The token counter's internals that Python cannot reach: the compiled-in
// vocabulary (ranks and classes of two-byte strings, and the tables of the
// plain ASCII windows) against the rank file,
// the cut test against a brute-force search for spanning tokens, the merge
// queues against an ordered set (including pairs pushed below the rank
// being served, which real text rarely produces), pieces of every length
// and long pieces merged in ranges against one whole merge (including
// ranges whose cut fails), the estimate used without a vocabulary, and
// bytes that are not UTF-8.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tokenizer/bpe.h"
#include "tokenizer/count.h"
#include "tokenizer/cuts.h"
#include "tokenizer/pieces.h"
#include "tokenizer/rank_queue.h"
#include "tokenizer/text_window.h"
#include "tokenizer/vocab.h"

namespace quarnet::tokenizer {
namespace {

std::string base64_decode(const std::string& in) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    if (c == '=') break;
    acc = (acc << 6) | static_cast<uint32_t>(kAlphabet.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

// token bytes -> rank, read from the project's rank file.
const std::unordered_map<std::string, uint32_t>& rank_file() {
  static const auto* ranks = [] {
    auto* m = new std::unordered_map<std::string, uint32_t>();
    std::ifstream f(QUARNET_SOURCE_DIR "/engine/src/tokenizer/cl100k_base.tiktoken");
    std::string token;
    uint32_t rank;
    while (f >> token >> rank) (*m)[base64_decode(token)] = rank;
    return m;
  }();
  return *ranks;
}

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

uint32_t expected_rank(const std::string& s) {
  auto it = rank_file().find(s);
  return it == rank_file().end() ? kNoRank : it->second;
}

// Random text over `alphabet`, cut into characters of `char_len` bytes.
std::string random_text(std::mt19937& rng, const std::string& alphabet, size_t n,
                        size_t char_len = 1) {
  std::string s;
  size_t chars = alphabet.size() / char_len;
  while (s.size() < n) s += alphabet.substr(rng() % chars * char_len, char_len);
  return s;
}

TEST(TokenizerVocab, EveryTokenHasItsRankAndNothingElseIsAToken) {
  const Vocab vocab(kVocabData);
  ASSERT_EQ(rank_file().size(), 100256u);
  EXPECT_EQ(vocab.token_count(), 100256u);
  std::mt19937 rng(1);
  size_t checked_absent = 0;
  for (const auto& [token, rank] : rank_file()) {
    ASSERT_EQ(vocab.rank(bytes(token), token.size(), bytes(token) + token.size()), rank)
        << "token of rank " << rank;
    // Near misses: the token with one more byte, or with its last byte changed.
    std::string longer = token + static_cast<char>(rng() & 0xFF);
    std::string changed = token;
    changed.back() = static_cast<char>(changed.back() ^ (1 + rng() % 255));
    for (const std::string& s : {longer, changed}) {
      // Read from a buffer ending right after the string: no read beyond it.
      std::vector<uint8_t> buf(s.begin(), s.end());
      ASSERT_EQ(vocab.rank(buf.data(), buf.size(), buf.data() + buf.size()), expected_rank(s));
      ++checked_absent;
    }
  }
  EXPECT_GT(checked_absent, 200000u);
  std::set<std::string> inside_tokens;  // two-byte strings occurring in a token
  for (const auto& [token, rank] : rank_file()) {
    for (size_t i = 0; i + 2 <= token.size(); ++i) inside_tokens.insert(token.substr(i, 2));
  }
  for (uint32_t b = 0; b < 65536; ++b) {
    uint8_t pair[2] = {static_cast<uint8_t>(b), static_cast<uint8_t>(b >> 8)};
    std::string s(pair, pair + 2);
    ASSERT_EQ(vocab.pair_rank(pair), expected_rank(s));
    BigramClass expected = expected_rank(s) != kNoRank ? kToken
                           : inside_tokens.count(s) ? kInsideToken : kInNoToken;
    ASSERT_EQ(vocab.bigram_class(pair), expected) << "bytes " << (b & 0xFF) << " " << (b >> 8);
  }
  std::string too_long(129, 'a');
  EXPECT_EQ(vocab.rank(bytes(too_long), too_long.size(), bytes(too_long) + 129), kNoRank);
}

// The tables behind counting plain ASCII a window at a time: the three- and
// four-byte tokens with their ranks, the heads of longer ones, and the
// order of the two-byte tokens.
TEST(TokenizerVocab, WindowTablesAgreeWithTheRankFile) {
  const Vocab vocab(kVocabData);
  auto key_of = [](const std::string& s) {
    uint64_t k = 0;
    for (size_t i = 0; i < s.size(); ++i) k |= uint64_t{static_cast<uint8_t>(s[i])} << (8 * i);
    return k;
  };
  std::mt19937 rng(2);
  for (const auto& [token, rank] : rank_file()) {
    std::string padded = token + std::string(8, '\0');  // heads read 8 bytes
    if (token.size() >= 4) ASSERT_TRUE(vocab.may_be_piece_token(bytes(padded), token.size())) << rank;
    if (token.size() != 3 && token.size() != 4) continue;
    ASSERT_TRUE(vocab.may_be_small_token(key_of(token), token.size())) << rank;
    ASSERT_EQ(vocab.small_rank(key_of(token), token.size()), rank);
    std::string changed = token;
    changed.back() = static_cast<char>(changed.back() ^ (1 + rng() % 255));
    ASSERT_EQ(vocab.small_rank(key_of(changed), changed.size()), expected_rank(changed));
    std::string shorter = token.substr(0, token.size() - 1);
    if (shorter.size() >= 3) ASSERT_EQ(vocab.small_rank(key_of(shorter), 3), expected_rank(shorter));
  }
  std::vector<std::pair<uint32_t, int16_t>> pairs;  // (rank, order) of two-byte tokens
  for (uint32_t b = 0; b < 65536; ++b) {
    uint8_t pair[2] = {static_cast<uint8_t>(b), static_cast<uint8_t>(b >> 8)};
    const uint32_t rank = vocab.pair_rank(pair);
    const int16_t order = vocab.pair_order(pair);
    ASSERT_EQ(rank == kNoRank, order == Vocab::kNoOrder);
    if (rank != kNoRank) pairs.emplace_back(rank, order);
  }
  std::sort(pairs.begin(), pairs.end());
  for (size_t i = 0; i < pairs.size(); ++i) ASSERT_EQ(pairs[i].second, static_cast<int16_t>(i));
}

TEST(TokenizerCuts, NoTokenSpansAPositionTakenAsCut) {
  const Vocab vocab(kVocabData);
  const CutTest cuts(kVocabData, vocab);
  std::mt19937 rng(2);
  // Tokens side by side: every position inside one is spanned by a token.
  std::vector<const std::string*> tokens(rank_file().size());
  for (const auto& [token, rank] : rank_file()) tokens[rank] = &token;
  std::string joined_tokens;
  while (joined_tokens.size() < 20000) joined_tokens += *tokens[rng() % tokens.size()];
  const std::vector<std::string> texts = {
      joined_tokens,
      random_text(rng, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ", 6000),
      random_text(rng, "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\xE7\xAC\xA6\xE8\xAF\x95\xE9\xAA\x8C",
                  6000, 3),
      random_text(rng, "-=_*#~ .,;:!?", 3000),
      random_text(rng, "0123456789abcdef", 3000),
      "The quick brown fox jumps over the lazy dog; internationalization, "
      "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xCE\xB3\xCE\xB5\xCE\xB9\xCE\xAC",
  };
  size_t cut_count = 0;
  for (const std::string& s : texts) {
    const size_t n = s.size();
    // Mark every position strictly inside an occurrence of some token.
    std::vector<bool> spanned(n + 1, false);
    for (size_t start = 0; start < n; ++start) {
      for (size_t len = 2; len <= 128 && start + len <= n; ++len) {
        if (rank_file().count(s.substr(start, len))) {
          for (size_t b = start + 1; b < start + len; ++b) spanned[b] = true;
        }
      }
    }
    for (size_t b = 1; b < n; ++b) {
      if (cuts.is_cut(bytes(s), n, b)) {
        ++cut_count;
        ASSERT_FALSE(spanned[b]) << "a token spans cut " << b << " of text " << s.substr(0, 20);
      }
    }
  }
  EXPECT_GT(cut_count, 2000u);  // the test must see cuts to mean anything
}

// Pops everything from `queue` while pushing new pairs at random, some
// below the last rank popped, and checks the order against an ordered set.
template <class Queue>
void check_queue_order(uint32_t seed) {
  std::mt19937 rng(seed);
  const uint32_t ranks = 5000, positions = 3000;
  Queue queue;
  for (int round = 0; round < 3; ++round) {
    queue.reset(ranks, positions);
    std::set<std::pair<uint32_t, uint32_t>> expected, ever;
    auto push = [&](uint32_t rank, uint32_t pos) {
      if (!ever.insert({rank, pos}).second) return;  // each pair at most once
      expected.insert({rank, pos});
      queue.push(rank, pos);
    };
    for (int k = 0; k < 4000; ++k) push(rng() % ranks, rng() % positions);
    uint32_t rank, pos;
    while (queue.pop(rank, pos)) {
      ASSERT_FALSE(expected.empty());
      ASSERT_EQ(std::make_pair(rank, pos), *expected.begin());
      expected.erase(expected.begin());
      if (rng() % 3 == 0) push(std::min<uint32_t>(rank + rng() % 50, ranks - 1), rng() % positions);
      if (rng() % 7 == 0) push(rank > 20 ? rank - 1 - rng() % 20 : rank, rng() % positions);  // below
    }
    EXPECT_TRUE(expected.empty());
  }
}

TEST(TokenizerBpe, MergeQueuesServePairsInRankThenPositionOrder) {
  check_queue_order<RankQueue>(4);
  check_queue_order<HeapQueue>(5);
}

TEST(TokenizerBpe, EveryPieceLengthCountsAsOneWholeMerge) {
  // Short pieces are merged in small arrays, longer ones in a tournament
  // tree, longer still with a queue: each must give the whole merge's count.
  const Vocab vocab(kVocabData);
  BpeCounter bpe(vocab);
  std::mt19937 rng(6);
  const std::vector<std::pair<std::string, size_t>> alphabets = {
      {"ab", 1}, {"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ+/0123456789", 1},
      {"-=_ ", 1}, {std::string("\x80\xC3\xE4\xFF\0a", 6), 1},
      {"\xE4\xB8\xAD\xE6\x96\x87\xE9\xBE\x98\xE4\xB9\xB9\xE7\x8E\x8B", 3}};
  for (const auto& [alphabet, char_len] : alphabets) {
    for (size_t n = 2; n <= 300; n += n < 40 ? 1 : 13) {
      for (int k = 0; k < 20; ++k) {
        std::string s = random_text(rng, alphabet, n, char_len).substr(0, n);
        std::vector<uint8_t> buf(s.begin(), s.end());  // ends with the piece
        const uint8_t* end = buf.data() + n;
        ASSERT_EQ(bpe.count(buf.data(), n, end), bpe.count_whole(buf.data(), n, end))
            << "length " << n << ", text " << s;
      }
    }
  }
}

TEST(TokenizerBpe, RangesOfALongPieceCountAsOneWholeMerge) {
  const Vocab vocab(kVocabData);
  BpeCounter whole(vocab);
  std::mt19937 rng(3);
  // Short ranges cut at fixed lengths make many cuts fail, so ranges are
  // joined and re-merged, and some pieces fall back to one whole merge.
  const std::vector<RangeOptions> options = {{4096, true}, {16, false}, {64, false},
                                             {64, true}, {256, false}};
  const std::vector<std::string> alphabets = {"ab", "abc", "aab", "ab-", "=-", "01", "ab ",
                                              "\xC3\xA9", "-", "a"};
  for (const RangeOptions& o : options) {
    BpeCounter ranges(vocab, o);
    for (const std::string& alphabet : alphabets) {
      for (size_t n : {300, 3000, 30000}) {
        std::string s = random_text(rng, alphabet, n);
        ASSERT_EQ(ranges.count(bytes(s), n, bytes(s) + n), whole.count_whole(bytes(s), n, bytes(s) + n))
            << "ranges of " << o.length << (o.cut_at_boundaries ? " at boundaries" : " fixed")
            << ", alphabet " << alphabet << ", length " << n;
      }
    }
  }
  // Long runs reuse the merge of equal ranges.
  BpeCounter ranges(vocab);
  for (const std::string& unit : {std::string("-"), std::string("=-"), std::string("abc")}) {
    std::string s;
    while (s.size() < 1000000) s += unit;
    EXPECT_EQ(ranges.count(bytes(s), s.size(), bytes(s) + s.size()),
              whole.count_whole(bytes(s), s.size(), bytes(s) + s.size()))
        << unit;
  }
}

TEST(TokenizerBpe, RunsOfOneByteCountAsOneWholeMerge) {
  // A run is counted from its first range and the last one alone; ranges
  // of 16 to 64 bytes make many such runs, of every length around their
  // multiples, short enough to merge whole as well.
  const Vocab vocab(kVocabData);
  BpeCounter whole(vocab);
  for (uint32_t length : {16u, 24u, 64u}) {
    BpeCounter ranges(vocab, {length, true});
    for (const char byte : {'a', 'z', '-', '=', ' ', '0', '\n', '\xE4', '\x80', '\0'}) {
      for (size_t n = 4 * length; n < 40 * length; n += n % 7 + 1) {
        const std::string s(n, byte);
        ASSERT_EQ(ranges.count_run(bytes(s), n, bytes(s) + n), whole.count_whole(bytes(s), n, bytes(s) + n))
            << "ranges of " << length << ", byte " << int(byte) << ", length " << n;
      }
    }
  }
}

TEST(TokenizerTextWindow, PieceStartsAreThoseOfThePreTokeniser) {
  // Small alphabets of every class the window tells apart, so that runs,
  // contractions, line breaks after symbols and white space at the window's
  // end all come up; a byte that is not ASCII now and then.
  std::mt19937 rng(11);
  const std::vector<std::string> alphabets = {
      "ab '\n", "aS' tdmlLvVeErR", "x1 \t\n\r", "+-'  \n\nab", "{}\n    ;a", "12345 ,.", " \x0b\x0c\r\n\t",
      "a+ \n", "'s'll've're", "\x01\x1f\x7f a", "ab cd ef gh ij\n", "aaaa    \n\n  ++", "\xC3\xA9 ab"};
  size_t windows = 0;
  for (int k = 0; k < 40000; ++k) {
    const std::string& alphabet = alphabets[rng() % alphabets.size()];
    std::string s = random_text(rng, alphabet, 160);
    const size_t n = s.size();
    const uint8_t* t = bytes(s);
    // Piece starts from the pre-tokeniser, from a start near the middle.
    std::vector<bool> start(n + 1, false);
    size_t begin = 0;
    for (size_t pos = 0; pos < n; pos = piece_end(t, n, pos)) {
      start[pos] = true;
      if (pos <= 20) begin = pos;
    }
    start[n] = true;
    unsigned decided = 0;
    const uint64_t starts = text_piece_starts(t + begin, decided);
    if (decided == 0) continue;
    ++windows;
    for (unsigned i = 0; i <= decided; ++i) {
      ASSERT_EQ(((starts >> i) & 1) != 0, start[begin + i])
          << "offset " << i << " of a window at " << begin << " in \"" << s << "\"";
    }
  }
  EXPECT_GT(windows, 20000u);
}

// Texts whose pieces take every path of the counter (windows of plain
// ASCII and of text, pieces of several-byte characters, long pieces, runs of
// white space) and some bytes that are not UTF-8.
std::string mixed_text(std::mt19937& rng, size_t n) {
  static const std::vector<std::string> runs = {
      "the quick brown fox ", "    ", "\n\n", "x = f(y, 12345);\n", "aGVsbG8gd29ybGQ=", "{\"key\":\"value\"}",
      "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97", "\xEF\xBC\x8C", "\xF0\x9F\x98\x80", "it's ", "\xFF\xC3", "------",
      "\t\t", "\r\n", "caf\xC3\xA9 "};
  std::string s;
  while (s.size() < n) {
    const std::string& r = runs[rng() % runs.size()];
    for (int k = rng() % 6; k >= 0; --k) s += r;
  }
  return s;
}

TEST(TokenizerStream, PartsCountAsTheWholeText) {
  // Parts of a byte to many kilobytes, cut anywhere (inside characters and
  // pieces), and texts long enough that a piece outgrows a part.
  std::mt19937 rng(12);
  for (int k = 0; k < 600; ++k) {
    const std::string s = k % 50 == 0 ? std::string(20000 + rng() % 5000, "a -"[k % 3]) + "b"
                                      : mixed_text(rng, 1 + rng() % (k % 10 == 0 ? 200000 : 3000));
    const size_t max_part = size_t{1} << (rng() % 17);
    TokenStream stream;
    for (size_t i = 0; i < s.size();) {
      const size_t n = std::min<size_t>(s.size() - i, 1 + rng() % max_part);
      stream.add(std::string_view(s).substr(i, n));
      i += n;
    }
    ASSERT_EQ(stream.finish(), count_tokens(s)) << "text " << k << " in parts of up to " << max_part;
  }
  TokenStream stream;
  EXPECT_EQ(stream.finish(), 0u);  // nothing added: no tokens
}

TEST(TokenizerStream, PieceLongerThanHeldCountsAsTheWholeText) {
  // One piece that outgrows what the stream keeps: runs of one byte (taken
  // out whole periods at a time) in every kind of piece, with what may
  // come before and after them, and letters split where no token spans.
  std::mt19937 rng(14);
  auto letters = [&](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"[rng() % 52];
    return s;
  };
  const size_t k = 1 << 10;
  const std::vector<std::string> texts = {
      std::string(700 * k, 'a'),
      "x = " + std::string(600 * k + 1, 'a') + "bc d",
      letters(300 * k) + std::string(500 * k, 'q') + letters(200 * k),
      std::string(650 * k, ' ') + "word",
      "a" + std::string(650 * k, ' ') + "\n \n x",
      std::string(640 * k, '\n') + "x",
      "= " + std::string(600 * k + 3, '-') + "\r\n\r\nend",
      std::string(600 * k, '\x80') + "tail",  // bytes that are no UTF-8
      "'" + std::string(600 * k, 's') + "'s",
      " " + letters(800 * k) + ".",
      "\xe4\xb8\xad" + letters(400 * k) + "\xc3\xa9" + letters(400 * k),
      std::string(600 * k, 'a') + std::string(600 * k, 'b') + "1",
      std::string(500 * k, '7') + "x",  // digits: pieces of three, no run taken out
  };
  for (size_t hold : {size_t{1} << 12, size_t{1} << 17, size_t{1} << 20}) {
    for (size_t t = 0; t < texts.size(); ++t) {
      const std::string& s = texts[t];
      for (size_t part : {size_t{1} << 16, size_t{1} << 20}) {
        TokenStream stream(hold);
        for (size_t i = 0; i < s.size(); i += part) stream.add(std::string_view(s).substr(i, part));
        ASSERT_EQ(stream.finish(), count_tokens(s)) << "text " << t << ", hold " << hold << ", parts of " << part;
      }
    }
  }
}

TEST(TokenizerCount, CountUpToALimitStopsPastItAndIsExactBelowIt) {
  std::mt19937 rng(13);
  for (size_t n : {100, 5000, 300000, 1000000}) {
    const std::string s = mixed_text(rng, n);
    const uint64_t c = count_tokens(s);
    EXPECT_EQ(count_tokens_up_to(s, c + 1), c) << n;
    EXPECT_EQ(count_tokens_up_to(s, uint64_t{1} << 40), c) << n;
    EXPECT_GE(count_tokens_up_to(s, c), c) << n;
    const uint64_t early = count_tokens_up_to(s, c / 4 + 1);
    EXPECT_GE(early, c / 4 + 1) << n;
    if (n >= 300000) EXPECT_LT(early, c) << n;  // counting stopped before the end
  }
  EXPECT_EQ(count_tokens_up_to("", 10), 1u);
}

TEST(TokenizerCount, EstimateWithoutAVocabularyIsBytesOverThree) {
  EXPECT_EQ(estimate_tokens("0123456789"), 3u);
  EXPECT_EQ(estimate_tokens("ab"), 1u);
  EXPECT_EQ(estimate_tokens(""), 1u);
  EXPECT_EQ(estimate_tokens("\xE4\xB8\xAD\xE6\x96\x87"), 2u);  // bytes, not characters
}

TEST(TokenizerCount, BytesThatAreNotUtf8AreCountedWithoutReadingPastTheText) {
  const std::vector<std::string> texts = {
      "\xFF", "a\xE4\xB8", "\xF0\x9F\x98", "x\xC3", "\x80\x80\x80 abc", "'\xC5",
      "\xED\xA0\x80\xED\xB0\x80", "\xF4\x90\x80\x80 over", "  \xE2\x80", "12\xC2",
  };
  for (const std::string& t : texts) {
    // A buffer of exactly the text's bytes, so a read past its end would
    // touch memory that the address sanitizer (and a page end) catch.
    std::vector<char> buf(t.begin(), t.end());
    uint64_t n = count_tokens(std::string_view(buf.data(), buf.size()));
    EXPECT_GE(n, 1u) << t;
    EXPECT_LE(n, buf.size()) << t;
  }
}

}  // namespace
}  // namespace quarnet::tokenizer
