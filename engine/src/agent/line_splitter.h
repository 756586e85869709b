// Cuts a byte stream that arrives in chunks into lines: at each "\n", with a
// "\r" just before it removed too. Bytes after the last "\n" wait for the next
// chunk, or for finish() at the end of the stream.
#pragma once

#include <string>
#include <string_view>

namespace quarnet {

class LineSplitter {
 public:
  // Calls on_line(std::string_view) for every line completed by `chunk`.
  template <class F>
  void feed(std::string_view chunk, F&& on_line) {
    size_t start = 0;
    for (size_t nl; (nl = chunk.find('\n', start)) != std::string_view::npos; start = nl + 1) {
      std::string_view piece = chunk.substr(start, nl - start);
      if (pending_.empty()) {
        on_line(strip_cr(piece));
      } else {
        pending_.append(piece);
        on_line(strip_cr(pending_));
        pending_.clear();
      }
    }
    pending_.append(chunk.substr(start));
  }

  // Delivers the last line when the stream did not end with a line feed.
  template <class F>
  void finish(F&& on_line) {
    if (pending_.empty()) return;
    std::string last;
    last.swap(pending_);
    on_line(std::string_view(last));
  }

 private:
  static std::string_view strip_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }

  std::string pending_;
};

}  // namespace quarnet
