// Text helpers shared by every layer.
#include "text.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace quarnet {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at s[i], or 0 when invalid; `bad` is set
// to the length of the maximal invalid prefix to replace with one U+FFFD.
size_t utf8_seq(std::string_view s, size_t i, size_t* bad) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t c = b(i);
  size_t n = s.size();
  *bad = 1;
  if (c < 0x80) return 1;
  // Continuation bytes, C0 and C1 (which could only start overlong two-byte forms) and F5 upward
  // (beyond U+10FFFF) cannot lead a sequence.
  if (c < 0xC2 || c > 0xF4) return 0;
  if (c < 0xE0) {
    if (i + 1 < n && (b(i + 1) & 0xC0) == 0x80) return 2;
    return 0;
  }
  // The second byte's allowed range narrows for four leads: E0 excludes overlong three-byte forms,
  // ED surrogates, F0 overlong four-byte forms and F4 code points above U+10FFFF.
  uint8_t lo = 0x80, hi = 0xBF;
  if (c == 0xE0) lo = 0xA0;
  if (c == 0xED) hi = 0x9F;
  if (c == 0xF0) lo = 0x90;
  if (c == 0xF4) hi = 0x8F;
  size_t need = c < 0xF0 ? 3 : 4;
  // bad counts the bytes of the valid prefix so far, so E2 82 followed by "A" returns 0 with bad
  // 2: both bytes become one U+FFFD and "A" is read next.
  if (i + 1 >= n || b(i + 1) < lo || b(i + 1) > hi) return 0;
  *bad = 2;
  for (size_t k = 2; k < need; ++k) {
    if (i + k >= n || (b(i + k) & 0xC0) != 0x80) return 0;
    *bad = k + 1;
  }
  return need;
}

// Decodes one code point of valid UTF-8 at s[i]; returns its length.
size_t decode_one(std::string_view s, size_t i, uint32_t* cp) {
  uint8_t c = static_cast<uint8_t>(s[i]);
  if (c < 0x80) { *cp = c; return 1; }
  size_t len = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four.
  uint32_t v = c & (0xFF >> (len + 1));
  for (size_t k = 1; k < len && i + k < s.size(); ++k) v = (v << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
  *cp = v;
  return len;
}

// Tab through carriage return, space, NEL, no-break space, and the listed space, line and
// paragraph separators count as white space.
bool is_space_cp(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// The length of the white-space character at s[i], or 0 when there is none.
// Bytes that are not valid UTF-8 are never white space, so trimming stops at
// them and keeps them.
size_t space_at(std::string_view s, size_t i) {
  size_t bad;
  size_t len = utf8_seq(s, i, &bad);
  uint32_t cp;
  if (!len) return 0;
  decode_one(s, i, &cp);
  return is_space_cp(cp) ? len : 0;
}

}  // namespace

std::string decode_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // run marks the first byte not yet copied; valid stretches are copied in bulk only when an
  // invalid sequence ends them.
  size_t i = 0, run = 0;
  while (i < bytes.size()) {
    size_t bad;
    size_t len = utf8_seq(bytes, i, &bad);
    if (len) {
      i += len;
      continue;
    }
    out.append(bytes.substr(run, i - run));
    out.append(kReplacement);
    i += bad;
    run = i;
  }
  if (run == 0) return std::string(bytes);
  out.append(bytes.substr(run));
  return out;
}

std::string_view LossyDecoder::decode(std::string_view part, bool last) {
  std::string_view in = part;
  // Bytes held back from the previous part are joined in front of this one, so a sequence split
  // across parts is decoded whole.
  if (!carry_.empty()) {
    joined_.assign(carry_);
    joined_.append(part);
    carry_.clear();
    in = joined_;
  }
  // Valid text is handed on as it is; ASCII is skipped eight bytes at a time.
  size_t i = 0, bad = 0;
  const size_t n = in.size();
  for (;;) {
    // A word with no high bit set is eight ASCII bytes.
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, in.data() + i, 8);
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    const size_t len = utf8_seq(in, i, &bad);
    if (!len) break;
    i += len;
  }
  // All valid: the view into part or joined_ is returned with no copy.
  if (i >= n) return in;
  // An invalid tail that is only a prefix cut by the end, such as a part ending in E2 82, waits in
  // carry_ and only the bytes before it are returned.
  if (!last && i + bad == n) {
    carry_.assign(in.substr(i));
    return in.substr(0, i);
  }
  // From the first invalid byte on, output is built in out_, copying valid runs and replacing each
  // maximal invalid prefix; a cut sequence at the very end is still held back.
  out_.assign(in.substr(0, i));
  size_t run = i;
  while (i < n) {
    const size_t len = utf8_seq(in, i, &bad);
    if (len) {
      i += len;
      continue;
    }
    out_.append(in.substr(run, i - run));
    if (!last && i + bad == n) {
      carry_.assign(in.substr(i));
      return out_;
    }
    out_.append(kReplacement);
    i += bad;
    run = i;
  }
  out_.append(in.substr(run));
  return out_;
}

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0, bad;
  while (i < bytes.size()) {
    size_t len = utf8_seq(bytes, i, &bad);
    if (!len) return false;
    i += len;
  }
  return true;
}

std::string_view trim_view(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e) {
    size_t len = space_at(s, b);
    if (!len) break;
    b += len;
  }
  while (e > b) {
    // The last character starts at most three continuation bytes back.
    size_t k = e - 1;
    while (k > b && e - k < 4 && (static_cast<uint8_t>(s[k]) & 0xC0) == 0x80) --k;
    // The character starting at k must be white space ending exactly at e: "a" followed by C2 A0
    // backs k up to the C2 and trims it, while a stray continuation byte stops trimming.
    if (space_at(s, k) != e - k) break;
    e = k;
  }
  return s.substr(b, e - b);
}

std::string trim(std::string_view s) { return std::string(trim_view(s)); }

bool is_blank(std::string_view s) { return trim_view(s).empty(); }

namespace {

// The pieces between `separator`s; no empty piece after a final one.
std::vector<std::string> split_at(std::string_view s, char separator, bool drop_carriage_returns) {
  std::vector<std::string> pieces;
  size_t start = 0;
  // Empty input yields no pieces, and "a\n\nb" yields "a", "", "b": only a final empty piece is
  // dropped.
  while (start < s.size()) {
    size_t at = s.find(separator, start);
    size_t end = at == std::string_view::npos ? s.size() : at;
    std::string_view piece = s.substr(start, end - start);
    if (drop_carriage_returns && !piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    pieces.emplace_back(piece);
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return pieces;
}

}  // namespace

std::vector<std::string> split_nul(std::string_view s) { return split_at(s, '\0', false); }

std::vector<std::string> split_lines(std::string_view s) { return split_at(s, '\n', true); }

std::string join_command(std::string_view program, const std::vector<std::string>& args) {
  std::string out(program);
  for (const auto& a : args) {
    out += ' ';
    out += a;
  }
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

namespace {

// Optimal string alignment distance.
size_t edit_distance(std::string_view a, std::string_view b) {
  // Row i, column j hold the distance between the first i bytes of a and the first j of b.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // The swap case makes "ab" to "ba" cost 1 instead of 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::optional<std::string> closest_name(std::string_view wanted, const std::vector<std::string>& names) {
  std::optional<std::string> best;
  size_t best_distance = 0;
  for (const std::string& name : names) {
    // An exact match anywhere in names cancels any suggestion, even one found before it.
    if (name == wanted) return std::nullopt;
    size_t d = edit_distance(wanted, name);
    // "revew" against "review": 6 / 3 allows 2 edits and the distance is 1, so it is suggested;
    // two-letter names still allow one edit.
    size_t allowed = std::max<size_t>(1, std::max(wanted.size(), name.size()) / 3);
    // Only a strictly closer name replaces the best, so the first of equals stays.
    if (d > allowed || (best && d >= best_distance)) continue;
    best = name;
    best_distance = d;
  }
  return best;
}

std::string upper_case(std::string_view s) {
  // The case tables of a UTF-8 locale, opened once for the process; without
  // one, only ASCII letters change.
  static const locale_t utf8 = [] {
    // The static is initialised once, on first use; when neither locale opens, utf8 stays null.
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    if (!l) l = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", locale_t(0));
    return l;
  }();
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    uint32_t cp;
    size_t len = decode_one(s, i, &cp);
    if (cp < 0x80) {
      out += static_cast<char>(cp >= 'a' && cp <= 'z' ? cp - 32 : cp);
    } else if (!utf8) {
      out.append(s.substr(i, len));
    } else {
      uint32_t up = static_cast<uint32_t>(towupper_l(static_cast<wint_t>(cp), utf8));
      if (up < 0x80) {
        out += static_cast<char>(up);
      } else if (up < 0x800) {
        out += static_cast<char>(0xC0 | (up >> 6));
        out += static_cast<char>(0x80 | (up & 0x3F));
      } else if (up < 0x10000) {
        out += static_cast<char>(0xE0 | (up >> 12));
        out += static_cast<char>(0x80 | ((up >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (up & 0x3F));
      } else {
        out += static_cast<char>(0xF0 | (up >> 18));
        out += static_cast<char>(0x80 | ((up >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((up >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (up & 0x3F));
      }
    }
    i += len;
  }
  return out;
}

}  // namespace quarnet
