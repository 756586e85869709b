// Lossy decoding, trimming and line splitting of child output; the close
// name of a misspelling; the content key of the summary cache.
#include "text.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>

#include "digest/sha256.h"

namespace quarnet {
namespace {

struct DecodeCase {
  std::string in, out;
};

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, ReplacesInvalidSequences) {
  EXPECT_EQ(decode_lossy(GetParam().in), GetParam().out);
  EXPECT_EQ(is_valid_utf8(GetParam().in), GetParam().in == GetParam().out);
}

const std::string R = "\xEF\xBF\xBD";
INSTANTIATE_TEST_SUITE_P(
    Text, Decode,
    ::testing::Values(DecodeCase{"plain", "plain"}, DecodeCase{"caf\xC3\xA9", "caf\xC3\xA9"},
                      DecodeCase{"caf\xE9!", "caf" + R + "!"},
                      DecodeCase{"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
                      // a truncated 4-byte sequence is one replacement (maximal subpart)
                      DecodeCase{"\xF0\x9F\x98x", R + "x"},
                      // surrogates and overlongs are invalid byte by byte
                      DecodeCase{"\xED\xA0\x80", R + R + R}, DecodeCase{"\xC0\xAF", R + R},
                      DecodeCase{"\xFF\xFE", R + R}, DecodeCase{"end\xE2\x82", "end" + R}));

TEST_P(Decode, PartsDecodeAsTheWhole) {
  // Split at every place, so that each sequence is cut somewhere, and read
  // in parts of one byte.
  const std::string& in = GetParam().in;
  for (size_t cut = 0; cut <= in.size(); ++cut) {
    LossyDecoder d;
    std::string out(d.decode(in.substr(0, cut), false));
    out += d.decode(in.substr(cut), true);
    EXPECT_EQ(out, GetParam().out) << "cut at " << cut;
  }
  LossyDecoder d;
  std::string out;
  for (char c : in) out += d.decode(std::string(1, c), false);
  out += d.decode("", true);
  EXPECT_EQ(out, GetParam().out);
}

TEST(Text, PartsOfRandomBytesDecodeAsTheWhole) {
  std::mt19937 rng(4);
  const std::string pieces[] = {"a", " ", "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "\xFF", "\x80",
                                "\xE4\xB8", "\xF0\x9F", "\xED\xA0\x80", "\xC0\xAF", "abcdefghij"};
  for (int k = 0; k < 2000; ++k) {
    std::string in;
    while (in.size() < 300) in += pieces[rng() % std::size(pieces)];
    LossyDecoder d;
    std::string out;
    for (size_t i = 0; i < in.size();) {
      const size_t n = std::min<size_t>(in.size() - i, 1 + rng() % 40);
      out += d.decode(in.substr(i, n), false);
      i += n;
    }
    out += d.decode("", true);
    ASSERT_EQ(out, decode_lossy(in));
  }
}

TEST(Text, TrimRemovesUnicodeWhiteSpace) {
  EXPECT_EQ(trim(" \t\n x y \r\n"), "x y");
  EXPECT_EQ(trim("\xC2\xA0\xE3\x80\x80word\xE2\x80\xA8"), "word");  // NBSP, ideographic space, LS
  EXPECT_EQ(trim("\xC3\xA9"), "\xC3\xA9");
  EXPECT_TRUE(is_blank(" \n\t"));
}

// Bytes that are not UTF-8 are text, never white space that a neighbour
// completes, and trimming never runs past either end.
TEST(Text, TrimKeepsInvalidBytes) {
  EXPECT_EQ(trim("\x0B\x8B"), "\x8B");
  EXPECT_EQ(trim(" \x89 "), "\x89");           // not a tab
  EXPECT_EQ(trim("x\xC2 "), "x\xC2");          // not a no-break space
  EXPECT_EQ(trim("\xE3\x80 y"), "\xE3\x80 y");  // a cut ideographic space
  EXPECT_FALSE(is_blank("\x89"));
}

TEST(Text, SplitLinesDropsCarriageReturns) {
  EXPECT_EQ(split_lines("a\r\nb\n\nc"), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(split_lines("a\n"), (std::vector<std::string>{"a"}));
  EXPECT_TRUE(split_lines("").empty());
}

TEST(Text, ClosestNameIsALikelyMisspelling) {
  const std::vector<std::string> keys = {"agent_model", "interactive", "docs", "diff", "pr"};
  EXPECT_EQ(closest_name("agent_modle", keys), "agent_model");
  EXPECT_EQ(closest_name("intreactive", keys), "interactive");
  EXPECT_EQ(closest_name("dcos", keys), "docs");
  EXPECT_EQ(closest_name("theme", keys), std::nullopt);
  EXPECT_EQ(closest_name("diff", keys), std::nullopt);  // known already
}

TEST(Digest, Sha256OfPublishedVectorsInAnyPieces) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  EXPECT_EQ(sha256_hex(two_blocks), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  const std::string million(1000000, 'a');
  for (size_t piece : {size_t{1}, size_t{63}, size_t{64}, size_t{1000}}) {
    Sha256 h;
    for (size_t i = 0; i < million.size(); i += piece) h.update(std::string_view(million).substr(i, piece));
    EXPECT_EQ(h.hex_digest(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0") << piece;
  }
}

TEST(Text, SplitNulKeepsEmptyFieldsButNotATrailingOne) {
  using namespace std::string_literals;
  EXPECT_EQ(split_nul("a\0\0b c\0"s), (std::vector<std::string>{"a", "", "b c"}));
  EXPECT_EQ(split_nul("a\nb"), (std::vector<std::string>{"a\nb"}));
  EXPECT_TRUE(split_nul("").empty());
}

}  // namespace
}  // namespace quarnet
