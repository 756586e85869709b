// SHA-256 of a text, as 64 lower-case hex digits: the content key of the
// summary cache, where two different inputs must never share a key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarnet {

// Feeds pieces one after another; the digest is that of their concatenation.
class Sha256 {
 public:
  Sha256();
  void update(std::string_view bytes);
  // The digest; the object is spent afterwards.
  std::string hex_digest();

 private:
  void block(const unsigned char* p);

  uint32_t state_[8];
  unsigned char buffer_[64];
  size_t buffered_ = 0;
  uint64_t length_ = 0;  // bytes fed so far
};

std::string sha256_hex(std::string_view bytes);

}  // namespace quarnet
