// The repository's Markdown documents gathered for a prompt: working notes
// in scratch/, the roadmap of a wave, the root's own documents, and the
// documents of the folders above an area of work.
//
// Every gatherer takes the patterns that nothing may be gathered from
// (`exclude`, matched like .gitignore lines against the path relative to
// the root; null for none): an excluded document is passed over, and an
// excluded folder is not entered.
//
// These documents are found by listing folders of a repository that may come
// from anyone, so a document is read only when its path, links resolved,
// stays inside the repository (a link to another file of the repository
// works), when it is a regular UTF-8 file, and when it is no larger than any
// prompt could use (16 MiB); a skipped document is reported as a log event.
#pragma once

#include <string>
#include <vector>

#include "error.h"
#include "prompt/components.h"
#include "prompt/gitignore.h"
#include "result.h"

namespace quarnet {

// Every .md file under <root>/scratch, in directory-listing order, descending
// into subfolders where they are met (linked folders are not entered, so a
// link back up the tree cannot loop; folders deeper than 32 levels are not
// entered either, and no folder stays open while a deeper one is read). Each
// path is the holding folder's name, "/" and the file name. A folder that
// cannot be listed is an error.
Status<CoreError> gather_scratch(const std::string& root, std::vector<ContextFile>* out,
                                 const IgnoreRules* exclude = nullptr);

// Whether <root>/roadmap/<wave> is a folder of the repository's own tree,
// where a wave's roadmap documents are gathered from.
bool has_wave_roadmap(const std::string& root, const std::string& wave);

// roadmap/<wave>/README.md first, then the folder's other .md files sorted
// by name. A folder that cannot be listed is an error.
Status<CoreError> gather_wave_roadmap(const std::string& root, const std::string& wave,
                                      std::vector<ContextFile>* out, const IgnoreRules* exclude = nullptr);

// The root's .md files sorted by name; the root must be listable.
Status<CoreError> gather_root_docs(const std::string& root, std::vector<ContextFile>* out,
                                   const IgnoreRules* exclude = nullptr);

// The .md files of each folder above `area` (outermost first, the area
// itself and the root excluded), sorted by name in each folder. Folders that
// are missing or cannot be listed are left out.
std::vector<ContextFile> gather_area_docs(const std::string& root, const std::string& area,
                                          const IgnoreRules* exclude = nullptr);

// Whether `rel` (relative to the root, "/"-separated) or a folder above it
// matches one of the patterns; false for no patterns.
bool is_excluded(const IgnoreRules* exclude, const std::string& rel, bool is_dir);

// Whether the file name's extension is exactly "md" (".md" alone has none).
bool has_md_extension(const std::string& name);

}  // namespace quarnet
