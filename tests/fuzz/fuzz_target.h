// One fuzz target: a function that takes arbitrary bytes and must neither
// crash nor break the properties it checks. A target file is built two ways:
// as a libFuzzer program (QUARNET_FUZZ_TARGET defines the entry point
// libFuzzer calls), or inside the unit tests (QUARNET_FUZZ_REPLAY), where the
// target registers itself by name so that its committed corpus, crash cases
// included, is replayed on every test run. An input that made a target fail
// is added to that corpus once the fault is fixed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace quarnet::fuzz {

using Target = void (*)(std::string_view input);

// Splits `input` at NUL bytes into exactly `count` fields (missing ones are
// empty, the last keeps any further NULs), so one input can feed a function
// taking several texts.
inline std::vector<std::string_view> fields(std::string_view input, size_t count) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < count) {
    size_t cut = input.find('\0');
    out.push_back(input.substr(0, cut));
    input = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
  }
  out.push_back(input);
  return out;
}

#ifdef QUARNET_FUZZ_REPLAY

// A broken property, reported by the replaying test with the input's file.
struct CheckFailed {
  std::string what;
};

inline void check(bool ok, const char* what) {
  if (!ok) throw CheckFailed{what};
}

bool register_target(const char* name, Target target);

#else

// A broken property is a crash, so libFuzzer keeps the input.
inline void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
  }
}

#endif

}  // namespace quarnet::fuzz

#ifdef QUARNET_FUZZ_REPLAY
#define QUARNET_FUZZ_TARGET(name)                             \
  static void fuzz_##name(std::string_view input);            \
  [[maybe_unused]] static const bool fuzz_registered_##name = \
      ::quarnet::fuzz::register_target(#name, fuzz_##name);   \
  static void fuzz_##name(std::string_view input)
#else
#define QUARNET_FUZZ_TARGET(name)                                             \
  static void fuzz_##name(std::string_view input);                            \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {   \
    fuzz_##name(std::string_view(reinterpret_cast<const char*>(data), size)); \
    return 0;                                                                 \
  }                                                                           \
  static void fuzz_##name(std::string_view input)
#endif
