// Text helpers shared by every layer: lossy UTF-8 decoding of child output,
// trimming, splitting into lines and joining argument vectors.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnet {

// Returns `bytes` with every invalid UTF-8 sequence replaced by U+FFFD
// (maximal-subpart substitution, as Python's "replace" error handler does).
std::string decode_lossy(std::string_view bytes);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// decode_lossy of bytes that arrive in parts (a file or a pipe read a
// buffer at a time): the texts of the parts, one after another, are the
// text of all the bytes together. A sequence cut by the end of a part waits
// for the next part; at the last one, it is invalid.
class LossyDecoder {
 public:
  // The text of the next part, valid until the next call.
  std::string_view decode(std::string_view part, bool last);

 private:
  std::string carry_;  // the start of a sequence cut by the end of the part before
  std::string joined_, out_;
};

// Removes Unicode white space at both ends; bytes that are not valid UTF-8
// are kept as text.
std::string_view trim_view(std::string_view s);
std::string trim(std::string_view s);
bool is_blank(std::string_view s);

// Splits at line feeds, dropping a carriage return before each; a final
// empty piece after a trailing line feed is not returned.
std::vector<std::string> split_lines(std::string_view s);

// Splits at NUL bytes (git's -z and %00 output); a final empty piece after a
// trailing NUL is not returned.
std::vector<std::string> split_nul(std::string_view s);

// "prog a b c": no quoting.
std::string join_command(std::string_view program, const std::vector<std::string>& args);

bool starts_with(std::string_view s, std::string_view prefix);

// The name of `names` closest to `wanted` by edit distance (insertions,
// deletions, substitutions and swaps of neighbours, byte by byte), when it is
// close enough to be a likely misspelling: at most a third of the longer
// name's length, and at least one edit allowed. The first of equally close
// names wins; an exact match is no suggestion.
std::optional<std::string> closest_name(std::string_view wanted, const std::vector<std::string>& names);

// Upper-cases valid UTF-8 text code point by code point with the C
// library's Unicode case tables ("merged" and "Merged" give "MERGED");
// mappings that need several characters (German sharp s) are left as they are.
std::string upper_case(std::string_view s);

}  // namespace quarnet
