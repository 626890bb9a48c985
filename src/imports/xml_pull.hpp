// A small pull reader for XML, enough for WordprocessingML parts: it hands out tags,
// character data and references one item at a time and keeps only the names of the open
// elements. It reads no declarations, so entities declared in a document type are never
// expanded (no billion-laughs growth, no external fetches), and attributes are skipped.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tw::imports {

struct XmlItem {
  enum class Kind {
    StartTag,    // <name …>
    EndTag,      // </name>
    EmptyTag,    // <name …/>
    Text,        // character data, unchanged (no trimming, no line-end normalisation)
    Reference,   // &name; — `text` is the name between "&" and ";"
    CData,       // <![CDATA[…]]>, `text` is its content
    Comment,     // <!--…-->
    Declaration, // <?xml …?> and other processing instructions
    DocType,     // <!DOCTYPE …>, internal subset included, never interpreted
    End,         // end of input
  };
  Kind kind = Kind::End;
  std::string_view text;  // the name for tags, the content otherwise
};

// Reads `xml` front to back. The input must outlive the reader; items point into it.
// Errors are German descriptions with the byte offset of the fault.
class XmlPullReader {
 public:
  explicit XmlPullReader(std::string_view xml);

  std::expected<XmlItem, std::string> next();

 private:
  std::expected<XmlItem, std::string> read_markup();
  std::expected<XmlItem, std::string> read_tag();
  std::string error_at(size_t offset, std::string_view what) const;

  std::string_view in_;
  size_t pos_ = 0;
  // Names of the open elements, innermost last: end tags must match the top.
  std::vector<std::string_view> open_;
};

}  // namespace tw::imports
