// Builds the YAML tree from libyaml's event stream. Working from events (not
// libyaml's own document loader) lets the builder count what every anchor and
// alias copies and how deep collections nest, and stop at the first event
// that crosses a bound.
#include "config/yaml_tree.h"

#include <yaml.h>

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#if defined(__APPLE__)
#include <xlocale.h>
#endif

namespace quarnet {

// ---- Nodes ------------------------------------------------------------------

YamlNode YamlNode::of_bool(bool b) {
  YamlNode n;
  n.kind = Kind::Bool;
  n.boolean = b;
  return n;
}

YamlNode YamlNode::of_int(bool negative, uint64_t magnitude) {
  YamlNode n;
  n.kind = Kind::Int;
  // Zero is never negative, so "-0" and "0" get the same identity and text.
  n.negative = negative && magnitude != 0;
  n.magnitude = magnitude;
  return n;
}

YamlNode YamlNode::of_float(double d) {
  YamlNode n;
  n.kind = Kind::Float;
  n.number = d;
  return n;
}

YamlNode YamlNode::of_string(std::string s) {
  YamlNode n;
  n.kind = Kind::String;
  n.text = std::move(s);
  return n;
}

YamlNode YamlNode::sequence() {
  YamlNode n;
  n.kind = Kind::Sequence;
  return n;
}

YamlNode YamlNode::mapping() {
  YamlNode n;
  n.kind = Kind::Mapping;
  return n;
}

YamlNode YamlNode::tagged(std::string tag, YamlNode inner) {
  YamlNode n;
  n.kind = Kind::Tagged;
  n.text = std::move(tag);
  // The wrapped node is kept as the only item, and untagged relies on exactly that.
  n.items.push_back(std::move(inner));
  return n;
}

const YamlNode& YamlNode::untagged() const {
  const YamlNode* n = this;
  while (n->kind == Kind::Tagged) n = &n->items.front();
  return *n;
}

YamlNode& YamlNode::untagged() {
  YamlNode* n = this;
  while (n->kind == Kind::Tagged) n = &n->items.front();
  return *n;
}

const YamlNode* YamlNode::find(std::string_view key) const {
  if (kind != Kind::Mapping) return nullptr;
  for (const YamlEntry& e : entries) {
    const YamlNode& k = e.key.untagged();
    // Returns the first string key that matches, looking through tags on keys; gives nullptr for a
    // non-mapping or a key not found.
    if (k.kind == Kind::String && k.text == key) return &e.value;
  }
  return nullptr;
}

namespace {

std::string float_text(double d) {
  // NaN and infinities use the YAML spellings, so the text reads back as a float through
  // parse_float.
  if (std::isnan(d)) return ".nan";
  if (std::isinf(d)) return d < 0 ? "-.inf" : ".inf";
  char buf[64];
  // to_chars with no format gives the shortest text that reads back as the same double; 64 bytes
  // is more than any such text needs.
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

std::string int_text(const YamlNode& n) {
  std::string digits = std::to_string(n.magnitude);
  if (n.negative) digits.insert(digits.begin(), '-');
  return digits;
}

}  // namespace

std::string YamlNode::describe() const {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return std::string("boolean `") + (boolean ? "true" : "false") + "`";
    case Kind::Int: return "integer `" + int_text(*this) + "`";
    case Kind::Float: return "floating point `" + float_text(number) + "`";
    case Kind::String: {
      constexpr size_t kShown = 40;
      // Strings over 40 bytes are cut to their first 40 with "...", so a long value cannot flood
      // an error line.
      if (text.size() <= kShown) return "string \"" + text + "\"";
      return "string \"" + text.substr(0, kShown) + "...\"";
    }
    case Kind::Sequence: return "a sequence";
    case Kind::Mapping: return "a mapping";
    case Kind::Tagged: return "tagged value `" + text + "`";
  }
  return "a value";
}

std::string YamlNode::identity() const {
  // Self-delimiting: strings and tags carry their length.
  switch (kind) {
    case Kind::Null: return "~";
    case Kind::Bool: return boolean ? "b1" : "b0";
    case Kind::Int: return "i" + int_text(*this);
    case Kind::Float: return "f" + float_text(number);
    // A string carries its length, so the string "1" ("s1:1") differs from the integer 1 ("i1"). A
    // comma inside a string cannot fake a boundary between neighbours.
    case Kind::String: return "s" + std::to_string(text.size()) + ":" + text;
    case Kind::Sequence: {
      std::string out = "[";
      for (const YamlNode& item : items) out += item.identity() + ",";
      return out + "]";
    }
    case Kind::Mapping: {
      std::string out = "{";
      // Entries are taken in order, so two mappings with the same entries in a different order get
      // different identities.
      for (const YamlEntry& e : entries) out += e.key.identity() + ":" + e.value.identity() + ",";
      return out + "}";
    }
    case Kind::Tagged:
      return "!" + std::to_string(text.size()) + ":" + text + items.front().identity();
  }
  return "";
}

namespace {

// A double-quoted YAML scalar. Control characters and the characters a YAML
// 1.1 reader takes as line breaks are escaped, so the text stays on one line.
std::string quoted(const std::string& s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::string_view rest(s.data() + i, s.size() - i);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else if (rest.substr(0, 2) == "\xc2\x85") {
      out += "\\N";
      ++i;
    } else if (rest.substr(0, 3) == "\xe2\x80\xa8" || rest.substr(0, 3) == "\xe2\x80\xa9") {
      out += rest[2] == '\xa8' ? "\\L" : "\\P";
      i += 2;
    } else {
      // Any other byte, including the rest of multi-byte UTF-8, is copied as it is.
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// A mapping key written plain when it is a word that reads back as the same
// string (agent_model, not "agent_model"; but "true" stays quoted).
std::string key_text(const YamlNode& key) {
  // Empty and non-string keys take the full flow form, so an empty key becomes "".
  if (!key.is(YamlNode::Kind::String) || key.text.empty()) return key.flow_text();
  for (char c : key.text) {
    bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!word) return key.flow_text();
  }
  // A word that resolves to something else stays quoted: "true", "null", "123" and "0x1f" would
  // read back as a bool, null or an integer.
  YamlNode plain = resolve_plain_scalar(key.text);
  return plain.is(YamlNode::Kind::String) ? key.text : key.flow_text();
}

}  // namespace

std::string YamlNode::flow_text() const {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return boolean ? "true" : "false";
    case Kind::Int: return int_text(*this);
    case Kind::Float: return float_text(number);
    case Kind::String: return quoted(text);
    case Kind::Sequence: {
      std::string out = "[";
      for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += items[i].flow_text();
      }
      return out + "]";
    }
    case Kind::Mapping: {
      std::string out = "{";
      for (size_t i = 0; i < entries.size(); ++i) {
        if (i) out += ", ";
        out += key_text(entries[i].key) + ": " + entries[i].value.flow_text();
      }
      return out + "}";
    }
    // Tags are written in verbatim form, e.g. !<tag:example> "x", followed by the wrapped value.
    case Kind::Tagged: return "!<" + text + "> " + items.front().flow_text();
  }
  return "null";
}

// ---- Core-schema scalars ------------------------------------------------------

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_octal(char c) { return c >= '0' && c <= '7'; }
bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Also used for decimal and octal digits, which map the same way. It assumes the character was
// checked first.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// strtod in the "C" locale, whatever the process's locale says about the
// decimal point.
double c_strtod(std::string_view s) {
  // Made once and kept for the process, so a locale with a comma as decimal point cannot change
  // how "1.5" is read.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  // Copied to get the terminating NUL that strtod_l needs.
  std::string z(s);
  return strtod_l(z.c_str(), nullptr, c_locale);
}

// Digits of `base` after `skip` characters; an integer node, or a float when
// the value does not fit 64 bits.
std::optional<YamlNode> parse_digits(std::string_view s, size_t skip, int base, bool negative) {
  std::string_view digits = s.substr(skip);
  // A sign or prefix with no digits after it is not an integer; "-" goes on to the float test and
  // ends as a string.
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    bool ok = base == 8 ? is_octal(c) : base == 16 ? is_hex(c) : is_digit(c);
    if (!ok) return std::nullopt;
  }
  uint64_t v = 0;
  bool overflow = false;
  for (char c : digits) {
    uint64_t d = static_cast<uint64_t>(hex_value(c));
    // Before each step it checks that v * base + d still fits, by testing v against (UINT64_MAX -
    // d) / base. So 18446744073709551615 stays an integer, and one more overflows.
    if (v > (UINT64_MAX - d) / static_cast<uint64_t>(base)) {
      overflow = true;
      break;
    }
    v = v * static_cast<uint64_t>(base) + d;
  }
  if (!overflow) return YamlNode::of_int(negative, v);
  // A decimal that overflows is read whole, sign included, as a double; 18446744073709551616 gives
  // about 1.8e19.
  if (base == 10) return YamlNode::of_float(c_strtod(s));
  double d = 0;
  // Octal and hex that overflow are summed in double. They never carry a sign, because parse_int
  // accepts none before 0o or 0x.
  for (char c : digits) d = d * base + hex_value(c);
  return YamlNode::of_float(d);
}

std::optional<YamlNode> parse_int(std::string_view s) {
  // Only lowercase 0o and 0x prefixes count, with no sign before them: "0o17" is 15 and "0x1F" is
  // 31. "0X1F" fails as decimal and ends as a string.
  if (s.size() > 2 && s[0] == '0' && s[1] == 'o') return parse_digits(s, 2, 8, false);
  if (s.size() > 2 && s[0] == '0' && s[1] == 'x') return parse_digits(s, 2, 16, false);
  size_t skip = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
  // A leading + or - is allowed only for decimals. Leading zeros are decimal, so "012" is 12.
  return parse_digits(s, skip, 10, skip == 1 && s[0] == '-');
}

// [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
bool is_decimal_float(std::string_view s) {
  size_t i = 0, n = s.size();
  auto digits = [&] {
    size_t start = i;
    while (i < n && is_digit(s[i])) ++i;
    return i - start;
  };
  if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
  if (i < n && s[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  } else {
    if (digits() == 0) return false;
    if (i < n && s[i] == '.') {
      ++i;
      digits();
    }
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
    if (digits() == 0) return false;
  }
  return i == n;
}

std::optional<YamlNode> parse_float(std::string_view s) {
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body == ".inf" || body == ".Inf" || body == ".INF")
    return YamlNode::of_float(negative ? -HUGE_VAL : HUGE_VAL);
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return YamlNode::of_float(std::nan(""));
  // The whole text is checked, sign included, so "+1.5" passes and then strtod reads it.
  if (!is_decimal_float(s)) return std::nullopt;
  return YamlNode::of_float(c_strtod(s));
}

}  // namespace

YamlNode resolve_plain_scalar(std::string_view s) {
  // An empty plain scalar is null, as for "key:" with nothing after it. Only these spellings
  // count, so "yes", "on" and "nULL" stay strings.
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return YamlNode::null();
  if (s == "true" || s == "True" || s == "TRUE") return YamlNode::of_bool(true);
  if (s == "false" || s == "False" || s == "FALSE") return YamlNode::of_bool(false);
  // Integers come before floats, so "10" is Int and "10.0" is Float.
  if (auto n = parse_int(s)) return std::move(*n);
  if (auto f = parse_float(s)) return std::move(*f);
  return YamlNode::of_string(std::string(s));
}

// ---- Tree building ----------------------------------------------------------

namespace {

// libyaml reports "!!int" and the like in this expanded form.
constexpr std::string_view kCoreTag = "tag:yaml.org,2002:";

std::string at(const yaml_mark_t& m) {
  // libyaml marks count from zero; messages count from one.
  return " at line " + std::to_string(m.line + 1) + " column " + std::to_string(m.column + 1);
}

// A missing tag or anchor comes as a null pointer and is read as empty.
std::string c_text(const yaml_char_t* s) { return s ? reinterpret_cast<const char*>(s) : ""; }

// A scalar event as a node: an explicit core tag decides its type, another
// explicit tag wraps the untagged reading, and without a tag plain scalars
// resolve by the core schema while quoted ones are strings.
Result<YamlNode, std::string> scalar_node(std::string value, bool plain, const std::string& tag) {
  // Quoting decides untagged scalars: plain true is a boolean, "true" in quotes is a string.
  if (tag.empty()) return plain ? resolve_plain_scalar(value) : YamlNode::of_string(std::move(value));
  // The non-specific tag "!" makes the scalar a string whatever it looks like.
  if (tag == "!") return YamlNode::of_string(std::move(value));
  if (tag.compare(0, kCoreTag.size(), kCoreTag) == 0) {
    std::string_view type = std::string_view(tag).substr(kCoreTag.size());
    // !!str keeps the text as a string, so !!str 12 is "12".
    if (type == "str") return YamlNode::of_string(std::move(value));
    YamlNode n = resolve_plain_scalar(value);
    using K = YamlNode::Kind;
    if (type == "null" && n.is(K::Null)) return n;
    if (type == "bool" && n.is(K::Bool)) return n;
    if (type == "int" && n.is(K::Int)) return n;
    if (type == "float" && n.is(K::Float)) return n;
    // !!float accepts an integer and converts it: !!float -3 gives -3.0.
    if (type == "float" && n.is(K::Int)) {
      double d = static_cast<double>(n.magnitude);
      return YamlNode::of_float(n.negative ? -d : d);
    }
    // A core scalar tag that the text does not fit fails the parse: !!int abc gives invalid value
    // for !!int: "abc". Other core tags, such as !!timestamp, fall through and are kept as a
    // wrapping tag.
    if (type == "null" || type == "bool" || type == "int" || type == "float")
      return err("invalid value for !!" + std::string(type) + ": \"" + value + "\"");
  }
  YamlNode inner = plain ? resolve_plain_scalar(value) : YamlNode::of_string(std::move(value));
  return YamlNode::tagged(tag, std::move(inner));
}

// A collection's explicit tag: the core tag of its own kind (or the
// non-specific "!") adds nothing; any other tag wraps it.
YamlNode tag_collection(YamlNode node, const std::string& tag) {
  // The tag that counts as adding nothing is chosen from the node's own kind, so !!map on a
  // sequence is kept as a wrapping tag.
  std::string own = std::string(kCoreTag) + (node.is(YamlNode::Kind::Mapping) ? "map" : "seq");
  if (tag.empty() || tag == "!" || tag == own) return node;
  return YamlNode::tagged(tag, std::move(node));
}

// What a finished node costs: its nodes, its scalar bytes and how many
// collection levels it spans.
struct Size {
  size_t nodes = 0;
  size_t bytes = 0;
  // Collection levels: a scalar spans 0, a collection one more than its deepest child.
  size_t height = 0;
};

class TreeBuilder {
 public:
  Status<std::string> on_event(const yaml_event_t& e) {
    switch (e.type) {
      case YAML_DOCUMENT_START_EVENT:
        // Only one document is accepted. Each new document starts with no anchors.
        if (++documents_ > 1) return err("expected a single document, found another" + at(e.start_mark));
        anchors_.clear();
        return {};
      case YAML_SCALAR_EVENT: {
        const auto& s = e.data.scalar;
        // The length is given explicitly, so a scalar holding NUL bytes is kept whole.
        std::string value(s.value ? reinterpret_cast<const char*>(s.value) : "", s.length);
        // Measured before the text is moved into the node.
        size_t bytes = value.size();
        auto node = scalar_node(std::move(value), s.style == YAML_PLAIN_SCALAR_STYLE, c_text(s.tag));
        if (!node.ok()) return err(node.error() + at(e.start_mark));
        return complete(std::move(node).value(), Size{1, bytes, 0}, c_text(s.anchor), e.start_mark);
      }
      case YAML_ALIAS_EVENT: return alias(c_text(e.data.alias.anchor), e.start_mark);
      case YAML_SEQUENCE_START_EVENT:
        return open(YamlNode::sequence(), c_text(e.data.sequence_start.tag),
                    c_text(e.data.sequence_start.anchor), e.start_mark);
      case YAML_MAPPING_START_EVENT:
        return open(YamlNode::mapping(), c_text(e.data.mapping_start.tag),
                    c_text(e.data.mapping_start.anchor), e.start_mark);
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: return close(e.start_mark);
      // Stream and document-end events carry no node.
      default: return {};
    }
  }

  // Null when no node was completed, as for an empty stream.
  YamlNode take_root() { return root_ ? std::move(*root_) : YamlNode::null(); }

 private:
  struct Frame {
    YamlNode node;
    std::string tag;
    std::string anchor;
    yaml_mark_t mark;
    // The collection counts as one node and one level before any child is attached.
    Size size{1, 0, 1};
    // Set when a mapping has a key and is waiting for that key's value; cleared when the value
    // arrives.
    std::optional<YamlNode> key;  // a mapping's key awaiting its value
    // Identities of the keys already given, for the duplicate check.
    std::unordered_set<std::string> keys;
  };
  struct Anchored {
    YamlNode node;
    Size size;
  };

  Status<std::string> open(YamlNode node, std::string tag, std::string anchor, const yaml_mark_t& mark) {
    // The depth is checked when a collection opens, before anything inside it is built.
    if (stack_.size() + 1 > kYamlMaxDepth)
      return err("collections nest deeper than " + std::to_string(kYamlMaxDepth) + " levels" + at(mark));
    stack_.push_back(Frame{std::move(node), std::move(tag), std::move(anchor), mark, {}, {}, {}});
    return {};
  }

  Status<std::string> close(const yaml_mark_t& mark) {
    // An end event with no open collection is refused rather than popping an empty stack.
    if (stack_.empty()) return err("unbalanced collection end" + at(mark));
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    // The closed collection is completed at its opening mark, so its line is where it starts.
    return complete(tag_collection(std::move(f.node), f.tag), f.size, f.anchor, f.mark);
  }

  Status<std::string> alias(const std::string& name, const yaml_mark_t& mark) {
    auto it = anchors_.find(name);
    if (it == anchors_.end()) return err("unknown alias *" + name + at(mark));
    const Anchored& a = it->second;
    // A copied collection reaches the current depth plus its own height: at depth 2, an anchor of
    // height 3 would span 5 levels.
    if (stack_.size() + a.size.height > kYamlMaxDepth)
      return err("collections nest deeper than " + std::to_string(kYamlMaxDepth) + " levels" + at(mark));
    // Every use is billed its full expanded size, so ten aliases of a 1000-node anchor cost 10000
    // nodes. Nested aliases that multiply therefore hit the bound early.
    QN_TRY_STATUS(charge(a.size, mark));
    YamlNode copy = a.node;
    // Only the top node of the copy takes the line of use; its children keep their lines from the
    // anchor.
    copy.line = mark.line + 1;  // where it is used
    return attach(std::move(copy), a.size, mark);
  }

  // Counts a copy made for an anchor or an alias against the document's budget.
  Status<std::string> charge(const Size& size, const yaml_mark_t& mark) {
    copied_nodes_ += size.nodes;
    copied_bytes_ += size.bytes;
    if (copied_nodes_ > kYamlMaxCopiedNodes || copied_bytes_ > kYamlMaxCopiedBytes)
      return err("anchors and aliases expand beyond the allowed document size" + at(mark));
    return {};
  }

  Status<std::string> complete(YamlNode node, Size size, const std::string& anchor, const yaml_mark_t& mark) {
    node.line = mark.line + 1;
    // Storing an anchored node is a copy too, so its definition is billed once. A redefined anchor
    // replaces the old one for later aliases.
    if (!anchor.empty()) {
      QN_TRY_STATUS(charge(size, mark));
      anchors_[anchor] = Anchored{node, size};
    }
    return attach(std::move(node), size, mark);
  }

  Status<std::string> attach(YamlNode node, const Size& size, const yaml_mark_t& mark) {
    if (stack_.empty()) {
      // With a single document, this is reached once, by the outermost node.
      root_ = std::move(node);
      return {};
    }
    Frame& f = stack_.back();
    f.size.nodes += size.nodes;
    f.size.bytes += size.bytes;
    // Each attached child can raise the parent's height to one more than the child's.
    f.size.height = std::max(f.size.height, size.height + 1);
    if (f.node.is(YamlNode::Kind::Sequence)) {
      f.node.items.push_back(std::move(node));
    } else if (!f.key) {
      // A key is checked against earlier keys by identity. So "a" quoted and a plain both clash,
      // while 1 and "1" do not.
      if (!f.keys.insert(node.identity()).second)
        return err("duplicate mapping key " + node.describe() + at(mark));
      f.key = std::move(node);
    } else {
      // A value completes the pending entry, and the next node starts a new key.
      f.node.entries.push_back(YamlEntry{std::move(*f.key), std::move(node)});
      f.key.reset();
    }
    return {};
  }

  std::vector<Frame> stack_;
  std::unordered_map<std::string, Anchored> anchors_;
  std::optional<YamlNode> root_;
  size_t documents_ = 0;
  size_t copied_nodes_ = 0;
  size_t copied_bytes_ = 0;
};

std::string parser_error(const yaml_parser_t& p) {
  std::string msg = p.problem ? p.problem : "unknown YAML error";
  // A reader error, such as bad encoding, has only a byte offset, not a line and column.
  if (p.error == YAML_READER_ERROR) return msg + " at byte " + std::to_string(p.problem_offset);
  if (p.error == YAML_MEMORY_ERROR) return "out of memory";
  msg += at(p.problem_mark);
  // libyaml's context, when it gives one, is added with its own position.
  if (p.context) msg += ", " + std::string(p.context) + at(p.context_mark);
  return msg;
}

struct Parser {
  yaml_parser_t p;
  // Owns libyaml's parser state for the scope and frees it on every exit; it is not copyable
  // because the state holds buffers.
  Parser() { yaml_parser_initialize(&p); }
  ~Parser() { yaml_parser_delete(&p); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
};

struct Event {
  yaml_event_t e{};
  // Frees each event's data at the end of its loop pass, including on an early return.
  ~Event() { yaml_event_delete(&e); }
};

}  // namespace

Result<YamlNode, std::string> parse_yaml(std::string_view text) {
  Parser parser;
  // libyaml refuses a null input even of length 0, which an empty view may have.
  const char* bytes = text.empty() ? "" : text.data();
  yaml_parser_set_input_string(&parser.p, reinterpret_cast<const unsigned char*>(bytes), text.size());
  TreeBuilder builder;
  for (;;) {
    Event ev;
    // libyaml's own syntax errors end the parse; the builder's errors end it at the first event
    // that breaks a rule or bound.
    if (!yaml_parser_parse(&parser.p, &ev.e)) return err(parser_error(parser.p));
    QN_TRY_STATUS(builder.on_event(ev.e));
    // The stream-end event is handed to the builder before the loop stops.
    if (ev.e.type == YAML_STREAM_END_EVENT) break;
  }
  return builder.take_root();
}

}  // namespace quarnet
