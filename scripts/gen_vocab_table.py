#!/usr/bin/env python3
"""Compiles a rank file (one "base64-token rank" line per token) into a C++
source holding open-addressing hash tables of the vocabulary, so that the
token counter needs no parsing or table building at run time. Run by the
build (engine/src/tokenizer/tokenizer.cmake).

    python3 scripts/gen_vocab_table.py RANK_FILE OUT.cpp

A filter that answers most lookups of strings that are no token without
touching the tables (byte-pair merging asks mostly about such strings):
- 2^14 words of 64 bits; a token's hash h (the one its table uses) sets bits
  (h >> 46) & 63 and (h >> 52) & 63 of word (h >> 32) & (2^14 - 1).
Two hash tables, both with linear probing, filled in rank order so that
frequent tokens sit in their home slot, and a direct table:
- short tokens (1 to 8 bytes): 16-byte slots {u64 key, u32 rank, u32 length},
  the key being the token bytes little-endian, zero-padded; length 0 = empty.
- long tokens (9 to 255 bytes): 8-byte slots, bits 0-7 length, 8-31 rank,
  32-63 offset of the bytes in a byte pool; 0 = empty.
- all two-byte strings: a direct table of 65536 u32 ranks (0xFFFFFFFF = none),
  indexed by first byte | second byte << 8; merging starts from these pairs.
And, for finding positions that no token can span (cuts.h), the byte strings
of length 2, 3 and 4 that occur inside some token:
- two bytes: 65536 classes of two bits, same index as the pair table, four
  to a byte from the low bits up (exact): 0 occurs in no token, 1 is a
  token, 2 occurs inside a token without being one;
- three and four bytes: filters (a string absent from them occurs in no
  token; a few that occur in none pass too, which only costs a missed cut):
  for the bytes as a little-endian integer k and h = k * K2 mod 2^64, bits
  (h >> 32) & 63 and (h >> 38) & 63 of 64-bit word h >> (64 - word bits).
And, for counting plain ASCII 64 bytes at a time (window.cpp):
- the tokens of 3 and 4 bytes: for the bytes as a little-endian integer k of
  n bytes and h = (k ^ n * K1) * K2 mod 2^64, a filter of 2^13 words setting
  bits (h >> 20) & 63, (h >> 26) & 63 and (h >> 32) & 63 of word h >> 51,
  and a table of 2^16 8-byte slots with linear probing from slot h >> 48:
  bits 0-31 k, 32-55 the rank, 56-63 n; 0 = empty;
- the heads of the tokens of 4 bytes or more: their first min(n, 8) bytes
  with length min(n, 9), hashed as short tokens are; a filter of 2^14 words
  setting bits (h >> 20) & 63 and (h >> 26) & 63 of word h >> 50;
- all two-byte strings: 65536 u16, a two-byte token's place among the
  two-byte tokens in rank order, 0x7FFF for none.
And, for counting runs of characters of three bytes (Han, kana, Hangul,
...) a character at a time (wide_run.cpp):
- the code points U+0800 to U+FFFF, one byte each from U+0800 on: bits 0-1
  the tokens of the character's three bytes alone; bit 2 set when some
  token holds the end of the character (its last one, two or three bytes)
  and, after it, the start of a character of three bytes; bit 3 set when
  some token holds the start of the character (one, two or three bytes)
  after the end of a character of three bytes. A token can span the
  boundary between two such characters only when the first has bit 2 and
  the second bit 3.
The hash functions here and in vocab.h / cuts.h must agree.
"""

import base64
import sys

M64 = (1 << 64) - 1
K1 = 0x9E3779B97F4A7C15
K2 = 0xC2B2AE3D27D4EB4F
SHORT_BITS = 17
LONG_BITS = 15
TRIGRAM_WORD_BITS = 13
QUADGRAM_WORD_BITS = 14
FILTER_WORD_BITS = 14
SMALL_WORD_BITS = 13
SMALL_BITS = 16
HEAD_WORD_BITS = 14
MAX_LEN = 255


def word(b, i):
    return int.from_bytes(b[i:i + 8], "little")


def hash_short(key, n):
    x = ((key ^ (n * K1)) * K2) & M64
    return x ^ (x >> 32)


def hash_long(b):
    n = len(b)
    h = (n * K1) & M64
    i = 0
    while i + 8 < n:
        h = ((h ^ word(b, i)) * K2) & M64
        h ^= h >> 29
        i += 8
    h = ((h ^ word(b, n - 8)) * K2) & M64
    return h ^ (h >> 32)


def gram_filter(keys, word_bits):
    words = [0] * (1 << word_bits)
    for key in keys:
        h = (key * K2) & M64
        words[h >> (64 - word_bits)] |= (1 << ((h >> 32) & 63)) | (1 << ((h >> 38) & 63))
    return b"".join(v.to_bytes(8, "little") for v in words)


def substring_tables(ranks):
    grams = {2: set(), 3: set(), 4: set()}
    for _, tok in ranks:
        for k in (2, 3, 4):
            for i in range(len(tok) - k + 1):
                grams[k].add(int.from_bytes(tok[i:i + k], "little"))
    tokens = {tok for _, tok in ranks}
    bigram_classes = bytearray(65536 // 4)
    for key in grams[2]:
        cls = 1 if key.to_bytes(2, "little") in tokens else 2
        bigram_classes[key >> 2] |= cls << (2 * (key & 3))
    return (bytes(bigram_classes), gram_filter(grams[3], TRIGRAM_WORD_BITS),
            gram_filter(grams[4], QUADGRAM_WORD_BITS))


def head_filter(ranks):
    """Filter of the heads of the tokens of 4 bytes or more (see the top)."""
    words = [0] * (1 << HEAD_WORD_BITS)
    for _, tok in ranks:
        if len(tok) >= 4:
            n = min(len(tok), 9)
            h = hash_short(int.from_bytes(tok[:8], "little"), n)
            words[h >> (64 - HEAD_WORD_BITS)] |= (1 << ((h >> 20) & 63)) | (1 << ((h >> 26) & 63))
    return b"".join(v.to_bytes(8, "little") for v in words)


def small_token_tables(ranks):
    """Filter and table of the tokens of 3 and 4 bytes (see the top)."""
    words = [0] * (1 << SMALL_WORD_BITS)
    slots = [0] * (1 << SMALL_BITS)
    for rank, tok in ranks:
        if len(tok) in (3, 4):
            key = int.from_bytes(tok, "little")
            h = ((key ^ (len(tok) * K1)) * K2) & M64
            words[h >> (64 - SMALL_WORD_BITS)] |= (
                (1 << ((h >> 20) & 63)) | (1 << ((h >> 26) & 63)) | (1 << ((h >> 32) & 63)))
            i = h >> (64 - SMALL_BITS)
            while slots[i]:
                i = (i + 1) & ((1 << SMALL_BITS) - 1)
            slots[i] = key | (rank << 32) | (len(tok) << 56)
    return (b"".join(v.to_bytes(8, "little") for v in words),
            b"".join(v.to_bytes(8, "little") for v in slots))


def wide_chars(ranks):
    """The table of the characters of three bytes (see the top)."""
    tokens = {tok for _, tok in ranks}
    tails, heads = set(), set()
    for _, tok in ranks:
        for i in range(1, len(tok)):
            # A boundary between two characters of three bytes: a
            # continuation byte, then the first byte of such a character.
            if 0x80 <= tok[i - 1] <= 0xBF and 0xE0 <= tok[i] <= 0xEF:
                tails.add(tok[:i][-3:])
                heads.add(tok[i:][:3])
    out = bytearray()
    for cp in range(0x800, 0x10000):
        c = bytes([0xE0 | cp >> 12, 0x80 | (cp >> 6) & 0x3F, 0x80 | cp & 0x3F])
        # Three bytes: unless one of the two pairs is a token nothing
        # merges; else the lower one does, and the pair left is all three.
        if c[:2] not in tokens and c[1:] not in tokens:
            alone = 3
        else:
            alone = 1 if c in tokens else 2
        joins_next = any(c[k:] in tails for k in range(3))
        joins_previous = any(c[:k] in heads for k in range(1, 4))
        out.append(alone | joins_next << 2 | joins_previous << 3)
    return bytes(out)


def load_ranks(path):
    ranks = []
    with open(path, "rb") as f:
        for line in f:
            if line.strip():
                token, rank = line.split()
                ranks.append((int(rank), base64.b64decode(token)))
    ranks.sort()
    if [r for r, _ in ranks] != list(range(len(ranks))):
        sys.exit("ranks are not 0..n-1")
    return ranks


def build(ranks):
    short = [None] * (1 << SHORT_BITS)
    long_ = [0] * (1 << LONG_BITS)
    pool = bytearray()
    max_len = 0
    for rank, tok in ranks:
        n = len(tok)
        if n > MAX_LEN:
            sys.exit(f"token of {n} bytes")
        max_len = max(max_len, n)
        if n <= 8:
            key = int.from_bytes(tok, "little")
            i = hash_short(key, n) & ((1 << SHORT_BITS) - 1)
            while short[i] is not None:
                i = (i + 1) & ((1 << SHORT_BITS) - 1)
            short[i] = (key, rank, n)
        else:
            i = hash_long(tok) & ((1 << LONG_BITS) - 1)
            while long_[i]:
                i = (i + 1) & ((1 << LONG_BITS) - 1)
            long_[i] = n | (rank << 8) | (len(pool) << 32)
            pool += tok
    short_bytes = bytearray()
    for slot in short:
        key, rank, n = slot if slot else (0, 0, 0)
        short_bytes += key.to_bytes(8, "little") + rank.to_bytes(4, "little") + n.to_bytes(4, "little")
    long_bytes = b"".join(v.to_bytes(8, "little") for v in long_)
    filter_words = [0] * (1 << FILTER_WORD_BITS)
    for _, tok in ranks:
        h = hash_short(int.from_bytes(tok, "little"), len(tok)) if len(tok) <= 8 else hash_long(tok)
        w = (h >> 32) & ((1 << FILTER_WORD_BITS) - 1)
        filter_words[w] |= (1 << ((h >> 46) & 63)) | (1 << ((h >> 52) & 63))
    filter_bytes = b"".join(v.to_bytes(8, "little") for v in filter_words)
    pairs = [0xFFFFFFFF] * 65536
    for rank, tok in ranks:
        if len(tok) == 2:
            pairs[tok[0] | tok[1] << 8] = rank
    pair_bytes = b"".join(v.to_bytes(4, "little") for v in pairs)
    return bytes(short_bytes), long_bytes, bytes(pool), pair_bytes, filter_bytes, max_len


def pair_orders(ranks):
    orders = [0x7FFF] * 65536
    two = [tok for _, tok in ranks if len(tok) == 2]  # ranks are in rank order
    for order, tok in enumerate(two):
        orders[tok[0] | tok[1] << 8] = order
    return b"".join(v.to_bytes(2, "little") for v in orders)


def literal(name, data):
    """An aligned byte array initialised from a string literal (fast to compile)."""
    out = [f"alignas(64) const unsigned char {name}[{len(data) + 1}] ="]
    for i in range(0, len(data), 96):
        chunk = data[i:i + 96]
        out.append('  "' + "".join(
            chr(c) if 0x20 <= c < 0x7F and chr(c) not in '\\"?' else f"\\{c:03o}"
            for c in chunk) + '"')
    out[-1] += ";"
    return out


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    ranks = load_ranks(sys.argv[1])
    short, long_, pool, pairs, filter_, max_len = build(ranks)
    bigrams, trigrams, quadgrams = substring_tables(ranks)
    small_tokens, small_slots = small_token_tables(ranks)
    heads = head_filter(ranks)
    orders = pair_orders(ranks)
    wide = wide_chars(ranks)
    out = [
        "// Generated by scripts/gen_vocab_table.py from the rank file. Do not edit.",
        '#include "tokenizer/vocab_data.h"',
        "",
        "namespace quarnet::tokenizer {",
        "",
        f"const VocabData kVocabData = {{{len(ranks)}, {max_len}, {SHORT_BITS}, {LONG_BITS},",
        "                                kShortSlots, kLongSlots, kLongPool, kPairRanks,",
        f"                                kBigrams, kTrigrams, {TRIGRAM_WORD_BITS}, kQuadgrams, {QUADGRAM_WORD_BITS},",
        f"                                kFilter, {FILTER_WORD_BITS}, kSmallTokens, {SMALL_WORD_BITS},",
        f"                                kSmallSlots, {SMALL_BITS}, kHeads, {HEAD_WORD_BITS}, kPairOrders,",
        "                                kWideChars};",
        "",
    ]
    out += literal("kShortSlots", short) + [""]
    out += literal("kLongSlots", long_) + [""]
    out += literal("kLongPool", pool) + [""]
    out += literal("kPairRanks", pairs) + [""]
    out += literal("kFilter", filter_) + [""]
    out += literal("kBigrams", bigrams) + [""]
    out += literal("kTrigrams", trigrams) + [""]
    out += literal("kQuadgrams", quadgrams) + [""]
    out += literal("kSmallTokens", small_tokens) + [""]
    out += literal("kSmallSlots", small_slots) + [""]
    out += literal("kHeads", heads) + [""]
    out += literal("kPairOrders", orders) + [""]
    out += literal("kWideChars", wide) + [""]
    out += ["}  // namespace quarnet::tokenizer", ""]
    text = "\n".join(out)
    # Forward declarations must precede the VocabData initialiser.
    decl = [
        f"extern const unsigned char kShortSlots[{len(short) + 1}];",
        f"extern const unsigned char kLongSlots[{len(long_) + 1}];",
        f"extern const unsigned char kLongPool[{len(pool) + 1}];",
        f"extern const unsigned char kPairRanks[{len(pairs) + 1}];",
        f"extern const unsigned char kFilter[{len(filter_) + 1}];",
        f"extern const unsigned char kBigrams[{len(bigrams) + 1}];",
        f"extern const unsigned char kTrigrams[{len(trigrams) + 1}];",
        f"extern const unsigned char kQuadgrams[{len(quadgrams) + 1}];",
        f"extern const unsigned char kSmallTokens[{len(small_tokens) + 1}];",
        f"extern const unsigned char kSmallSlots[{len(small_slots) + 1}];",
        f"extern const unsigned char kHeads[{len(heads) + 1}];",
        f"extern const unsigned char kPairOrders[{len(orders) + 1}];",
        f"extern const unsigned char kWideChars[{len(wide) + 1}];",
        "",
    ]
    text = text.replace("const VocabData kVocabData", "\n".join(decl) + "const VocabData kVocabData", 1)
    with open(sys.argv[2], "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
