// Word-processor files (a zip of WordprocessingML) to the HTML the import lays out.
#include "imports/docx.hpp"
#include "support.hpp"

// Offers three small zip packages as starting inputs and hands whatever bytes arrive to the
// converter. Its result is dropped, because a run is judged only by whether it crashes or hangs.
std::vector<std::string> tw::fuzz::seeds() {
  const std::string types =
      "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
      "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>";
  // Covers split runs, a tab, a line break, kept spaces and a table. The literal is broken after
  // \x9f because the hex escape would otherwise take in the following "e".
  const std::string body =
      "<?xml version=\"1.0\"?><w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
      "<w:body><w:p><w:r><w:t>Frau Ay\xc5\x9f" "e \xc3\x96zdemir</w:t></w:r><w:r><w:tab/><w:t xml:space=\"preserve\"> "
      "wohnhaft Domplatz 3,</w:t></w:r><w:r><w:br/><w:t>93047 Regensburg</w:t></w:r></w:p>"
      "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>IBAN</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r>"
      "<w:t>DE89 3704 0044 0532 0130 00</w:t></w:r></w:p></w:tc></w:tr></w:tbl></w:body></w:document>";
  // Holds a named entity and a numeric reference; &#x41; is 65, the letter A.
  const std::string footnotes =
      "<w:footnotes xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:footnote w:id=\"1\">"
      "<w:p><w:r><w:t>Fu\xc3\x9fnote &amp; &#x41;</w:t></w:r></w:p></w:footnote></w:footnotes>";
  // The same body goes in with and without footnotes, then an empty document that has no
  // content-types part and never declares its w prefix.
  return {make_zip({{"[Content_Types].xml", types}, {"word/document.xml", body}}),
          make_zip({{"[Content_Types].xml", types}, {"word/document.xml", body}, {"word/footnotes.xml", footnotes}}),
          make_zip({{"word/document.xml", "<w:document><w:body/></w:document>"}})};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)tw::imports::convert_docx(tw::fuzz::as_text(data, size));
  return 0;
}
