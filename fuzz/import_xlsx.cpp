// Spreadsheets (a zip of SpreadsheetML) to the HTML the import lays out.
#include "imports/xlsx.hpp"
#include "support.hpp"

// The five parts form the chain a reader follows: the package relationships name the workbook, the
// workbook's sheet entry names a relationship id, and the workbook's own relationships turn that
// id into the sheet part and add the shared strings.
std::vector<std::string> tw::fuzz::seeds() {
  const std::string ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  const std::string package_rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
      "Type=\"" + rel + "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";
  // The r:id is looked up in workbook_rels, not in package_rels: both hold an rId1, but ids count
  // only within their own relationships part.
  const std::string workbook = "<workbook " + ns + "><sheets><sheet name=\"Mandanten\" sheetId=\"1\" r:id=\"rId1\"/>"
                               "</sheets></workbook>";
  const std::string workbook_rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"" + rel + "worksheet\" Target=\"worksheets/sheet1.xml\"/>"
      "<Relationship Id=\"rId2\" Type=\"" + rel + "sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>";
  // Cells of type "s" hold a zero-based index into this list, so A2 with the value 1 reads "Jürgen
  // Weiß", written here as UTF-8 bytes.
  const std::string strings = "<sst " + ns + " count=\"2\"><si><t>Name</t></si><si><t>J\xc3\xbcrgen Wei\xc3\x9f</t></si></sst>";
  // The cells cover a shared string, an inline string, a plain number, a boolean and a formula
  // with its cached result (1234.5 * 2 = 2469).
  const std::string sheet = "<worksheet " + ns + "><dimension ref=\"A1:C2\"/><sheetData>"
                            "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"inlineStr\"><is><t>Betrag</t></is></c></row>"
                            "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>1</v></c><c r=\"B2\"><v>1234.5</v></c>"
                            "<c r=\"C2\" t=\"b\"><v>1</v></c><c r=\"D2\"><f>B2*2</f><v>2469</v></c></row>"
                            "</sheetData></worksheet>";
  // Relationship targets are relative to the folder of the part that owns them, so
  // "worksheets/sheet1.xml" in the workbook's relationships has to be stored as
  // "xl/worksheets/sheet1.xml". Renaming a part means changing its target too.
  return {make_zip({{"_rels/.rels", package_rels},
                    {"xl/workbook.xml", workbook},
                    {"xl/_rels/workbook.xml.rels", workbook_rels},
                    {"xl/sharedStrings.xml", strings},
                    {"xl/worksheets/sheet1.xml", sheet}})};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)tw::imports::convert_xlsx(tw::fuzz::as_text(data, size));
  return 0;
}
