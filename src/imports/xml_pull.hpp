// A small pull reader for XML, enough for WordprocessingML parts: it hands out tags,
// character data and references one item at a time and keeps only the names of the open
// elements. It reads no declarations, so entities declared in a document type are never
// expanded (no billion-laughs growth, no external fetches), and attributes are skipped.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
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
  // Start and empty-element tags: the raw text between the name and the closing
  // bracket, for `xml_attribute`.
  std::string_view attributes;
};

// The value of attribute `name` in a tag's raw attribute text, references decoded by
// `append_xml_reference`; nothing when the tag has no such attribute.
std::optional<std::string> xml_attribute(std::string_view attributes, std::string_view name);

// Appends what reference `name` (the text between "&" and ";") stands for: the five
// predefined entities and numeric references to Unicode scalar values. Every other
// name, declared entities included, adds nothing: nothing is expanded.
void append_xml_reference(std::string& out, std::string_view name);

// Character data with its references decoded (attribute values, text runs).
std::string xml_decode_text(std::string_view raw);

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
