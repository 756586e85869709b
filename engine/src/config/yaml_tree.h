// A generic YAML document tree (null, bool, integer, float, string, sequence,
// mapping, tagged value) read with libyaml. Plain scalars are resolved by the
// YAML 1.2 core schema, quoted scalars are strings. The files read here come
// from repositories cloned from anyone, so the reader bounds the work a
// document can cause: aliases are expanded into copies within a fixed budget
// and collections may nest only so deep; a document beyond either bound is a
// parse error, never a crash or a hang.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace quarnet {

struct YamlEntry;

struct YamlNode {
  enum class Kind { Null, Bool, Int, Float, String, Sequence, Mapping, Tagged };

  Kind kind = Kind::Null;
  bool boolean = false;         // Bool
  bool negative = false;        // Int: true for a value below zero
  uint64_t magnitude = 0;       // Int: the absolute value
  double number = 0;            // Float
  std::string text;             // String: the value; Tagged: the tag
  std::vector<YamlNode> items;  // Sequence: the elements; Tagged: the one inner value
  std::vector<YamlEntry> entries;  // Mapping, in document order
  // Where the node starts in the text it was read from (1-based); 0 for a
  // node made in code. Not part of the value: identity() ignores it.
  size_t line = 0;

  static YamlNode null();
  static YamlNode of_bool(bool b);
  static YamlNode of_int(bool negative, uint64_t magnitude);
  static YamlNode of_float(double d);
  static YamlNode of_string(std::string s);
  static YamlNode sequence();
  static YamlNode mapping();
  static YamlNode tagged(std::string tag, YamlNode inner);

  bool is(Kind k) const { return kind == k; }
  // The value inside any tags (the node itself when it carries none).
  const YamlNode& untagged() const;
  YamlNode& untagged();
  // The value of the first entry whose key, tags removed, is the string
  // `key`; null when this is not a mapping or has no such entry.
  const YamlNode* find(std::string_view key) const;
  // A short description for error messages, e.g. `integer -1` or `a sequence`.
  std::string describe() const;
  // A text equal for two nodes exactly when they are equal YAML values
  // (tags included); used to compare mapping keys.
  std::string identity() const;
  // The value written as one line of YAML flow style: strings always
  // double-quoted (with escapes), sequences as [a, b], mappings as {k: v},
  // null as null. parse_yaml reads it back as the same value.
  std::string flow_text() const;
};

struct YamlEntry {
  YamlNode key;
  YamlNode value;
};

// Defined once YamlEntry is complete: building a node builds its entry list.
inline YamlNode YamlNode::null() { return YamlNode{}; }

// The bounds a document must stay within.
inline constexpr size_t kYamlMaxDepth = 256;  // nested sequences and mappings
// Nodes and scalar bytes that anchors and aliases may copy, per document.
inline constexpr size_t kYamlMaxCopiedNodes = 100000;
inline constexpr size_t kYamlMaxCopiedBytes = 4u << 20;

// Reads a stream holding at most one document. An empty stream (or one of
// only comments) gives null. Syntax errors, a second document, an unknown
// alias, a repeated mapping key and documents beyond the bounds above give an
// error text such as "did not find expected ',' or ']' at line 2 column 1".
Result<YamlNode, std::string> parse_yaml(std::string_view text);

// The YAML 1.2 core-schema reading of a plain scalar: null, bool, integer,
// float, or else the string itself.
YamlNode resolve_plain_scalar(std::string_view text);

}  // namespace quarnet
