// The prompt text format: every piece of material wrapped in a <qn:NAME>
// tag pair, led by a fixed header sentence, in a fixed order of sections.
#include "prompt/format.h"

#include <optional>
#include <utility>
#include <vector>

#include "tokenizer/count.h"

namespace quarnet {

namespace {

std::string attr(std::string_view tag, std::string_view key, std::string_view value) {
  std::string out(tag);
  out.append(" ").append(key).append("=\"").append(value).append("\"");
  return out;
}

// Writes the prompt into one string, or (without one) only adds up its
// length, so that the string can be made its final size at once.
class PromptWriter {
 public:
  PromptWriter(std::string* out, std::vector<PromptPiece>* pieces) : out_(out), pieces_(pieces) {}

  PromptWriter& add(std::string_view s) {
    if (out_) out_->append(s);
    size_ += s.size();
    return *this;
  }
  size_t size() const { return size_; }

  // Sections are joined by one empty line.
  void section(std::string_view header) {
    if (sections_++ > 0) add("\n\n");
    add(header);
  }

  // "<qn:OPEN>\n" + material + "\n</qn:CLOSE>". Material is never escaped or
  // trimmed; OPEN may carry attributes, which the closing tag leaves out.
  // Material counted as a section of its own is recorded as a piece.
  void tagged(std::string_view open, std::string_view close, std::string_view material,
              const PromptPiece* piece = nullptr) {
    add("<qn:").add(open).add(">\n");
    if (piece) this->piece(*piece, material.size());
    add(material).add("\n</qn:").add(close).add(">");
  }

  // Records a piece whose material of `length` bytes starts here.
  void piece(const PromptPiece& piece, size_t length) {
    if (!pieces_) return;
    pieces_->push_back(piece);
    pieces_->back().offset = size_;
    pieces_->back().length = length;
  }

  template <class Files>
  void file_blocks(const char* section, Files& files) {
    for (size_t i = 0; i < files.size(); ++i) {
      if (i > 0) add("\n\n");
      const std::string stem = file_stem(files[i].path);
      PromptPiece piece{section, stem, files[i].path};
      piece.tokens = files[i].tokens;
      tagged(stem, stem, files[i].content, &piece);
      release(files[i].content);
    }
  }

  // Material that is in the prompt now, given up when the components are
  // the writer's to empty (so that the two are not held whole at once).
  void release(const std::string&) {}
  void release(std::string& material) {
    if (releasing) std::string().swap(material);
  }
  void release(std::optional<std::string>& material) {
    if (releasing && material) std::string().swap(*material);
  }
  void release(const std::optional<std::string>&) {}
  bool releasing = false;

  void direction_block(const Direction& d) {
    const std::string name = "direction:" + d.name;
    const PromptPiece piece{"directions", name, d.path};
    tagged(name, name, d.content, &piece);
  }

 private:
  std::string* out_;
  std::vector<PromptPiece>* pieces_;
  size_t size_ = 0;
  size_t sections_ = 0;
};

const char kInteractive[] =
    "Run mode is interactive. This is a conversation\u2014ask questions, propose approaches, and wait "
    "for feedback before taking major actions.";
const char kAuto[] =
    "Run mode is auto (headless). Proceed without pausing for questions. If you need clarification, "
    "make the best assumption you can and append any open questions to `scratch/questions.md`.";

// The line that names what a budget left out of `section`, when it left
// anything out.
std::optional<std::string> omission_line(const PromptComponents& c, std::string_view section) {
  constexpr size_t kNamed = 10;
  for (const Omission& o : c.omitted) {
    if (o.section != section || o.left_out.empty()) continue;
    std::string line = "Left out to stay within the " + o.section + " budget of " + std::to_string(o.budget) +
                       " tokens: ";
    for (size_t i = 0; i < o.left_out.size() && i < kNamed; ++i) {
      if (i > 0) line += ", ";
      line += o.left_out[i].name + " (" + std::to_string(o.left_out[i].tokens) + " tokens)";
    }
    if (o.left_out.size() > kNamed) line += ", and " + std::to_string(o.left_out.size() - kNamed) + " more";
    return line + ".";
  }
  return std::nullopt;
}

// The line naming what the budget of `section` left out: after the
// section, or as a section of its own when nothing of it is left.
void add_omission(PromptWriter& w, const PromptComponents& c, std::string_view section, bool shown) {
  std::optional<std::string> line = omission_line(c, section);
  if (!line) return;
  if (shown) {
    w.add("\n").add(*line);
  } else {
    w.section(*line);
  }
}

}  // namespace

std::string file_stem(std::string_view path) {
  std::string_view p = path;
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  if (p.empty()) return std::string(path);
  size_t slash = p.rfind('/');
  std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  if (name == "." || name == "..") return std::string(path);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

namespace {

template <class Components>
void write_prompt(Components& c, PromptWriter& w) {
  if (c.guide) {
    w.section("");
    const PromptPiece piece{"guide", "quarnet", std::nullopt};
    w.tagged("quarnet", "quarnet", *c.guide, &piece);
    w.release(c.guide);
  }

  if (c.run_mode == "interactive") {
    w.section(kInteractive);
  } else if (c.run_mode == "auto") {
    w.section(kAuto);
  }

  if (c.wave) {
    const std::string& wave = *c.wave;
    w.section("");
    w.tagged(attr("wave", "name", wave), "wave",
             "You are building toward the " + wave + " program of work.\nRoadmap context is included in docs below.");
  }

  if (!c.docs.empty()) {
    w.section(
        "Repository documentation. Follow STYLE carefully. May include design artifacts (scratch/) and "
        "internal docs (reports/).\n\n<qn:docs>\n");
    w.file_blocks("docs", c.docs);
    w.add("\n</qn:docs>");
  }
  add_omission(w, c, "docs", !c.docs.empty());

  if (!c.summaries.empty()) {
    w.section("Pre-generated codebase summaries.\n\n<qn:summaries>\n");
    for (size_t i = 0; i < c.summaries.size(); ++i) {
      if (i > 0) w.add("\n\n");
      const ContextFile& s = c.summaries[i];
      PromptPiece piece{"summaries", "summary", s.path};
      piece.tokens = s.tokens;
      w.tagged(attr("summary", "path", s.path), "summary", s.content, &piece);
      w.release(c.summaries[i].content);
    }
    w.add("\n</qn:summaries>");
  }

  if (!c.area_docs.empty()) {
    w.section("Area docs for `");
    w.add(c.area.value_or("area")).add("`. Architectural context from parent directories.\n\n<qn:area>\n");
    w.file_blocks("area", c.area_docs);
    w.add("\n</qn:area>");
  }
  add_omission(w, c, "area", !c.area_docs.empty());

  if (c.directions.size() == 1) {
    w.section("Direction for this work.\n\n");
    w.direction_block(c.directions[0]);
  } else if (c.directions.size() > 1) {
    w.section("Directions for this work.\n\n<qn:directions>\n");
    for (size_t i = 0; i < c.directions.size(); ++i) {
      if (i > 0) w.add("\n");
      w.direction_block(c.directions[i]);
    }
    w.add("\n</qn:directions>");
  }

  if (c.step) {
    const std::string name = "step:" + c.step->name;
    w.section("The step.\n\n");
    // The step's path is where its text came from (when the step says;
    // else where its name resolves); a step without content still has its
    // section, of no tokens.
    PromptPiece piece{"step", name, std::nullopt};
    if (!c.step->path.empty()) piece.path = c.step->path;
    if (c.step->content) {
      w.tagged(name, name, *c.step->content, &piece);
    } else {
      w.add("<qn:").add(name).add(">\n");
      PromptPiece none = piece;
      none.material = false;
      w.piece(none, 0);
      w.add("</qn:").add(name).add(">");
    }
  }

  const bool changes = c.diff || c.uncommitted || !c.files.empty();
  if (changes) {
    w.section("Changes on this branch (diff against main).\n\n");
    bool parts = false;
    if (c.diff) {
      PromptPiece piece{"diff", "diff", std::nullopt};
      piece.tokens = c.diff_tokens;
      w.tagged("diff", "diff", *c.diff, &piece);
      w.release(c.diff);
      parts = true;
    }
    if (c.uncommitted) {
      if (parts) w.add("\n\n");
      w.add("Uncommitted changes in the work tree (staged and unstaged, against the last commit).\n");
      PromptPiece piece{"diff", "uncommitted", std::nullopt};
      piece.tokens = c.uncommitted_tokens;
      w.tagged("uncommitted", "uncommitted", *c.uncommitted, &piece);
      w.release(c.uncommitted);
      parts = true;
    }
    if (!c.files.empty()) {
      if (parts) w.add("\n\n");
      w.add("Reference files for this task. Includes parent documentation for context.\n<qn:files>");
      for (auto& f : c.files) {
        w.add("\n");
        PromptPiece piece{"files", "file", f.path};
        piece.tokens = f.tokens;
        w.tagged(attr("file", "path", f.path), "file", f.content, &piece);
        w.release(f.content);
      }
      w.add("\n</qn:files>");
    }
  }
  add_omission(w, c, "diff", changes);

  if (c.clipboard) {
    w.section("Content from clipboard.\n\n");
    const PromptPiece piece{"clipboard", "clipboard", std::nullopt};
    w.tagged("clipboard", "clipboard", *c.clipboard, &piece);
    w.release(c.clipboard);
  }

  if (c.message) {
    w.section("Additional instructions from user.\n\n");
    w.tagged("message", "message", *c.message);
  }
}

}  // namespace

std::string format(const PromptComponents& c, std::vector<PromptPiece>* pieces) {
  PromptWriter measure(nullptr, nullptr);
  write_prompt(c, measure);
  std::string out;
  out.reserve(measure.size());
  PromptWriter writer(&out, pieces);
  write_prompt(c, writer);
  return out;
}

std::string format(PromptComponents&& c, std::vector<PromptPiece>* pieces) {
  PromptWriter measure(nullptr, nullptr);
  write_prompt(std::as_const(c), measure);
  std::string out;
  out.reserve(measure.size());
  PromptWriter writer(&out, pieces);
  writer.releasing = true;
  write_prompt(c, writer);
  return out;
}

uint64_t token_count(const PromptComponents& c) {
  uint64_t total = 0;
  auto add_files = [&](const std::vector<ContextFile>& files) {
    for (const ContextFile& f : files) total += count_tokens(f.content);
  };
  if (c.guide) total += count_tokens(*c.guide);
  if (c.step && c.step->content) total += count_tokens(*c.step->content);
  for (const Direction& d : c.directions) total += count_tokens(d.content);
  if (c.diff) total += count_tokens(*c.diff);
  if (c.uncommitted) total += count_tokens(*c.uncommitted);
  add_files(c.files);
  add_files(c.docs);
  add_files(c.summaries);
  add_files(c.area_docs);
  if (c.clipboard) total += count_tokens(*c.clipboard);
  return total;
}

}  // namespace quarnet
