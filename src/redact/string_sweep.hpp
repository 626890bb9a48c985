// Removed values hiding in strings that no page shows: a private key of the catalog or of
// a page, a page-label prefix (shown in a viewer's page box), an article thread's title,
// the document language, the name of an optional-content layer. The engine removes text
// from pages only; these strings survive it. Every string object of the output (stream
// contents, and so content streams and font programs, are not strings of the file) that
// holds a removed value is replaced by a neutral text, and the output is checked for any
// that still does.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "redact/sanitize.hpp"

namespace tw {

// The text of a PDF text string as UTF-8: UTF-16BE or UTF-8 after their byte-order marks,
// otherwise one character per byte.
std::string pdf_text_string(const std::string& bytes);

// The values worth looking for: normalised, shorter ones dropped (two letters would
// match by chance), each once.
std::vector<std::string> searchable_values(const std::vector<std::string>& values);

// Replaces each string holding one of `values` (from searchable_values): a layer's /Name
// becomes "Ebene 1", "Ebene 2", … (the key is required), any other string becomes empty.
// Comments of content streams (pages, forms, glyph procedures) holding one are dropped
// and the stream written again. Answers how many strings and streams were changed.
size_t neutralize_removed_values(PdfFile& file, const std::vector<std::string>& values);
// The keys (as "/Key in object N") of the strings that still hold one of `values`, and
// the data streams (as "stream object N": not drawn by a page, no font, image or other
// binary resource) whose decoded bytes hold one, and the content streams holding one in
// a comment or in a string left open at the stream's end.
std::vector<std::string> strings_holding_removed_values(const PdfFile& file, const std::vector<std::string>& values);

// The same on the file at `path`, rewritten only when something was replaced.
std::expected<size_t, CommandError> sweep_removed_values(const std::filesystem::path& path,
                                                         const std::vector<std::string>& values);

}  // namespace tw
