// Counts of pieces remembered across counts, one cache per thread (so
// threads counting at once share nothing), of a fixed size (about 1.7 MB,
// allocated on the thread's first count):
// - short pieces (3 to 8 bytes), tokens or not: the pieces of a text come
//   from a few thousand words and symbols, and a table of them that stays
//   in the processor's caches answers faster than the vocabulary's larger
//   tables;
// - longer pieces (up to 255 bytes) that are no token: the words,
//   identifiers, runs of spaces and rules of dashes that recur within a
//   text and from text to text (the files of one project share most of
//   them) are byte-pair merged once.
// A piece that finds its place taken replaces the older one there (when
// the tables cannot be allocated, each has one place). Keys are the
// piece's bytes themselves, compared whole, so an answer is always the
// count of exactly those bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace quarnet::tokenizer {

// The little-endian value of the n bytes at p (n <= 8); `end` bounds the
// readable memory after them.
inline uint64_t load_bytes(const uint8_t* p, size_t n, const uint8_t* end) {
  uint64_t w = 0;
  if (end - p >= 8) {
    std::memcpy(&w, p, 8);
    return n >= 8 ? w : w & ((uint64_t{1} << (8 * n)) - 1);
  }
  std::memcpy(&w, p, n < 8 ? n : 8);
  return w;
}

// A table of the counts of pieces of up to 8 * kWords bytes, their bytes
// kept as kWords words, in buckets of kWays places.
template <size_t kWords, size_t kWays>
class PieceTable {
 public:
  struct Slot {
    uint64_t w[kWords];  // the bytes, zero-padded
    uint32_t len;        // 0 for an empty slot
    uint32_t count;
  };
  struct Bucket {
    Slot slots[kWays];
  };

  void attach(Bucket* buckets, size_t bits) {
    buckets_ = buckets;
    shift_ = 64 - bits;
  }

  uint32_t find(const uint8_t* p, size_t n, const uint8_t* end) const {
    uint64_t w[kWords];
    const Bucket& b = buckets_[index(p, n, end, w)];
    for (const Slot& s : b.slots) {
      if (s.len == n && std::memcmp(s.w, w, sizeof w) == 0) return s.count;
    }
    return 0;
  }

  void insert(const uint8_t* p, size_t n, const uint8_t* end, uint32_t count) {
    Slot s;
    Bucket& b = buckets_[index(p, n, end, s.w)];
    s.len = static_cast<uint32_t>(n);
    s.count = count;
    for (size_t i = kWays - 1; i > 0; --i) b.slots[i] = b.slots[i - 1];  // the newer ones stay
    b.slots[0] = s;
  }

 private:
  size_t index(const uint8_t* p, size_t n, const uint8_t* end, uint64_t* w) const {
    uint64_t h = n;
    for (size_t i = 0; i < kWords; ++i) {
      w[i] = 8 * i < n ? load_bytes(p + 8 * i, n - 8 * i, end) : 0;
      h = (h ^ w[i]) * 0x9E3779B97F4A7C15ull;
      h ^= h >> 29;
    }
    return shift_ == 64 ? 0 : (h * 0xD6E8FEB86659FD93ull) >> shift_;
  }

  Bucket* buckets_ = nullptr;
  unsigned shift_ = 64;
};

// A table of the counts of pieces of up to 255 bytes whose bytes are kept
// in a ring of kPoolBytes: a place holds a piece's hash, length and where
// its bytes are, and answers only while the ring still holds them.
class RingTable {
 public:
  static constexpr size_t kMaxLen = 255;
  static constexpr size_t kPoolBytes = size_t{1} << 18;

  struct Slot {
    uint64_t hash;
    uint64_t at;    // where the bytes were written, counted from the ring's first byte
    uint32_t len;   // 0 for an empty slot
    uint32_t count;
  };

  void attach(Slot* slots, size_t bits, uint8_t* pool) {
    slots_ = slots;
    shift_ = 64 - bits;
    pool_ = pool;
  }

  uint32_t find(const uint8_t* p, size_t n) const {
    const uint64_t h = hash(p, n);
    const Slot& s = slots_[index(h)];
    if (s.hash != h || s.len != n || written_ - s.at > kPoolBytes - kMaxLen) return 0;
    return std::memcmp(pool_ + s.at % kPoolBytes, p, n) == 0 ? s.count : 0;
  }

  void insert(const uint8_t* p, size_t n, uint32_t count) {
    if (!pool_) return;
    // A piece's bytes never wrap around the ring's end.
    if (written_ % kPoolBytes + n > kPoolBytes) written_ += kPoolBytes - written_ % kPoolBytes;
    std::memcpy(pool_ + written_ % kPoolBytes, p, n);
    const uint64_t h = hash(p, n);
    slots_[index(h)] = {h, written_, static_cast<uint32_t>(n), count};
    written_ += n;
  }

 private:
  static uint64_t hash(const uint8_t* p, size_t n) {
    uint64_t h = n * 0x9E3779B97F4A7C15ull;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      h = (h ^ w) * 0xC2B2AE3D27D4EB4Full;
      h ^= h >> 29;
    }
    uint64_t w = 0;
    std::memcpy(&w, p + i, n - i);
    h = (h ^ w) * 0xD6E8FEB86659FD93ull;
    return h ^ (h >> 32);
  }
  size_t index(uint64_t h) const { return shift_ == 64 ? 0 : (h * 0x9E3779B97F4A7C15ull) >> shift_; }

  Slot* slots_ = nullptr;
  uint8_t* pool_ = nullptr;
  unsigned shift_ = 64;
  uint64_t written_ = kPoolBytes;  // so that an empty slot never looks written
};

class PieceCache {
 public:
  static constexpr size_t kShortMax = 8;
  static constexpr size_t kMediumMax = 24;
  static constexpr size_t kMaxLen = RingTable::kMaxLen;

  // The cache of the calling thread.
  static PieceCache& local() {
    thread_local PieceCache cache;
    return cache;
  }

  // The count stored for the short piece of n bytes (3 to 8) whose
  // little-endian value is `key`, or 0.
  uint32_t find_short(uint64_t key, size_t n) const { return find_short_at(short_index(key, n), key, n); }
  void insert_short(uint64_t key, size_t n, uint32_t count) { insert_short_at(short_index(key, n), key, n, count); }

  // The same at the place `short_index` gave, which can be asked for ahead
  // of time (prefetch_short), so that the lookups of several pieces wait
  // for memory together.
  size_t short_index(uint64_t key, size_t n) const {
    return short_shift_ == 64 ? 0 : ((key ^ n) * 0x9E3779B97F4A7C15ull) >> short_shift_;
  }
  void prefetch_short(size_t index) const { __builtin_prefetch(&short_[index]); }
  uint32_t find_short_at(size_t index, uint64_t key, size_t n) const {
    const ShortSlot& s = short_[index];
    return s.key == key && s.len == n ? s.count : 0;
  }
  void insert_short_at(size_t index, uint64_t key, size_t n, uint32_t count) {
    short_[index] = {key, static_cast<uint32_t>(n), count};
  }

  // The count stored for p[0..n) (kShortMax < n <= kMaxLen), or 0. `end`
  // bounds the readable memory after the piece.
  uint32_t find(const uint8_t* p, size_t n, const uint8_t* end) const {
    return n <= kMediumMax ? medium_.find(p, n, end) : long_.find(p, n);
  }
  void insert(const uint8_t* p, size_t n, const uint8_t* end, uint32_t count) {
    if (n <= kMediumMax) {
      medium_.insert(p, n, end, count);
    } else {
      long_.insert(p, n, count);
    }
  }

 private:
  static constexpr size_t kShortBits = 14;
  static constexpr size_t kMediumBits = 14;
  static constexpr size_t kLongBits = 13;

  struct ShortSlot {
    uint64_t key;
    uint32_t len;  // 0 for an empty slot
    uint32_t count;
  };
  using Medium = PieceTable<3, 2>;
  struct Tables {
    ShortSlot short_slots[size_t{1} << kShortBits];
    Medium::Bucket medium[size_t{1} << kMediumBits];
    RingTable::Slot long_slots[size_t{1} << kLongBits];
    uint8_t pool[RingTable::kPoolBytes];
  };
  struct Free {
    void operator()(Tables* t) const { std::free(t); }
  };

  // calloc: the pages come zeroed from the system as they are touched.
  PieceCache() : tables_(static_cast<Tables*>(std::calloc(1, sizeof(Tables)))) {
    if (tables_) {
      short_ = tables_->short_slots;
      short_shift_ = 64 - kShortBits;
      medium_.attach(tables_->medium, kMediumBits);
      long_.attach(tables_->long_slots, kLongBits, tables_->pool);
    } else {
      medium_.attach(&one_medium_, 0);
      long_.attach(&one_long_, 0, nullptr);
    }
  }

  std::unique_ptr<Tables, Free> tables_;
  ShortSlot one_short_ = {};
  Medium::Bucket one_medium_ = {};
  RingTable::Slot one_long_ = {};
  ShortSlot* short_ = &one_short_;
  unsigned short_shift_ = 64;
  Medium medium_;
  RingTable long_;
};

}  // namespace quarnet::tokenizer
