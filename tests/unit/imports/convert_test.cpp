// The converters on their own: the XML reader and the .docx text rules, the HTML-to-text
// step, the text page, the image header guard and the names derived from a path.
#include <gtest/gtest.h>

#include <string>

#include "imports/docx.hpp"
#include "imports/html_text.hpp"
#include "imports/image_page.hpp"
#include "imports/image_size.hpp"
#include "imports/normalize.hpp"
#include "imports/render.hpp"
#include "imports/rtf_text.hpp"

namespace tw::imports {
namespace {

// Wraps a body in the root element that declares the w and mc prefixes. The root tags add no text,
// so the expected value comes from the body alone. Cases that pass bare XML instead show that the
// reader needs no w:document root.
std::string part(const std::string& body) {
  return R"(<w:document xmlns:w="w" xmlns:mc="mc"><w:body>)" + body + "</w:body></w:document>";
}

// The result depends on how a tag is written as well as on its name. A line feed comes from the
// end tag of w:p, so a paragraph written as one empty tag yields nothing while a start and end
// pair yields a line feed. For w:tab it is the reverse: the empty tag gives a tab and the pair
// gives nothing. w:br gives its line feed in both forms.
TEST(DocxXml, TextRules) {
  struct Case {
    const char* name;
    // The references case shows which numbers count: decimal, hex with x or X, and a leading plus
    // each give one A, four in total. A surrogate (D800), a value above 10FFFF, a negative, empty
    // or overflowing number and a name outside the five predefined ones add nothing, yet none of
    // them makes the part fail.
    std::string xml;
    // Inside mc:Fallback character data is dropped but paragraph ends and tabs still count, so
    // that case expects C and a line feed from the choice, then a bare tab and line feed without
    // the F.
    std::string text;
  } cases[] = {
      {"tab between runs", part("<w:p><w:r><w:t>A</w:t></w:r><w:r><w:tab/></w:r><w:r><w:t>B</w:t></w:r></w:p>"),
       "A\tB\n"},
      // Words on both sides of a line break stay apart, as they read in the document.
      {"line breaks are line feeds",
       part("<w:p><w:r><w:t>A</w:t><w:br/><w:t>B</w:t><w:cr/><w:t>C</w:t><w:br w:type=\"page\"></w:br><w:t>D</w:t>"
            "</w:r></w:p>"),
       "A\nB\nC\nD\n"},
      {"empty paragraph as empty tag", part("<w:p/>"), ""},
      {"empty paragraph as start and end", part("<w:p></w:p>"), "\n"},
      {"tab as start and end adds nothing", part("<w:p><w:tab></w:tab></w:p>"), "\n"},
      {"table cells end with their paragraphs",
       part("<w:tbl><w:tr><w:tc><w:p><w:r><w:t>a</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>b</w:t></w:r></w:p>"
            "</w:tc></w:tr></w:tbl>"),
       "a\nb\n"},
      {"deleted text and field instructions are left out",
       part("<w:p><w:del><w:r><w:delText>alt</w:delText></w:r></w:del><w:ins><w:r><w:t>neu</w:t></w:r></w:ins>"
            "<w:r><w:instrText> PAGE </w:instrText></w:r><w:r><w:t>1</w:t></w:r></w:p>"),
       "neu1\n"},
      {"fallback keeps its paragraph ends and tabs only",
       part("<mc:AlternateContent><mc:Choice><w:p><w:r><w:t>C</w:t></w:r></w:p></mc:Choice><mc:Fallback>"
            "<w:p><w:r><w:t>F</w:t><w:tab/></w:r></w:p></mc:Fallback></mc:AlternateContent>"),
       "C\n\t\n"},
      {"nested skipped elements", "<mc:Fallback><w:delText>x<mc:Fallback>y</mc:Fallback>z</w:delText></mc:Fallback>",
       ""},
      {"character data of every element, white space included",
       "<?xml version=\"1.0\"?>\n<a><wp:posOffset>914400</wp:posOffset> </a>", "\n914400 "},
      {"CDATA is not taken", "<a><![CDATA[geheim]]>x</a>", "x"},
      {"comments and declarations are not taken", "<!DOCTYPE a><?pi x?><a><!-- c -->x</a>", "x"},
      {"open elements at the end are no error", "<a><b>Text", "Text"},
      {"byte-order mark is skipped", "\xEF\xBB\xBF<a>x</a>", "x"},
      {"references", "<a>&amp;&lt;&gt;&quot;&apos;&#65;&#x41;&#X41;&#+65;&nbsp;&#xD800;&#x110000;&#-1;&#;&#x;"
                     "&#99999999999;</a>", "&<>\"'AAAA"},
      {"declared entities are never expanded",
       "<!DOCTYPE a [<!ENTITY lol \"lol\"><!ENTITY lol2 \"&lol;&lol;&lol;\">]><a>&lol2;x</a>", "x"},
      {"attribute values may hold > and /", R"(<a b="x>y/" c='/>'>t</a>)", "t"},
  };
  for (const auto& c : cases) {
    // The name labels a failure because many inputs differ only in a few tags.
    auto got = docx_xml_to_text(c.xml);
    // Stops the whole test on a refused case, since the next line dereferences the result.
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, c.text) << c.name;
  }
}

// TextRules accepts elements still open at the end of the input. What fails is a tag, comment or
// attribute value cut off in the middle, an end tag that matches no innermost open element, a tag
// without a name, and an ampersand that does not begin a complete reference.
TEST(DocxXml, MalformedPartsFail) {
  for (std::string xml : {"<a>&</a>", "<a>a & b;</a>", "<a>&amp</a>", "<a></b>", "</a>", "<a><b></a></b>", "<a",
                          "<a><!-- x", "<a b=\"x></a>", "<>"}) {
    auto got = docx_xml_to_text(xml);
    ASSERT_FALSE(got) << xml;
    // Just the prefix is compared, so the detail after it can be reworded without touching this
    // test.
    EXPECT_TRUE(got.error().message().starts_with("DOCX-XML lesen: ")) << got.error().message();
  }
}

// The match covers the full path and is case-sensitive. Headers and footers may carry digits or
// none between the word and .xml, so a letter, a hyphen, a subfolder or a further suffix rules a
// name out. The main document is not an extra part either.
TEST(DocxParts, ExtraPartNames) {
  for (const char* yes : {"word/footnotes.xml", "word/endnotes.xml", "word/header.xml", "word/header1.xml",
                          "word/footer10.xml"}) {
    EXPECT_TRUE(is_docx_extra_part(yes)) << yes;
  }
  for (const char* no : {"word/comments.xml", "word/Header1.xml", "word/sub/header1.xml", "word/header1a.xml",
                         "header1.xml", "word/footer1.xml.bak", "word/document.xml", "word/header-1.xml"}) {
    EXPECT_FALSE(is_docx_extra_part(no)) << no;
  }
}

// Unlike the DOCX reader, this one leaves an unknown reference in the text as written, and a
// less-than sign followed by a space is text, not a tag. Runs of white space shrink to one space
// and vanish at both ends; neighbouring table cells are parted by one space, with none after the
// last.
TEST(HtmlText, MarkupGoesWordsStay) {
  struct Case {
    std::string html, text;
  } cases[] = {
      {"<p>Hallo</p><p>Welt</p>", "Hallo\nWelt\n"},
      {"a<br>b<BR/>c", "a\nb\nc"},
      {"<head><title>T</title></head><body>x<script>if (a<b) y()</script><style>p{}</style>"
       "<template>t</template><!-- k --></body>",
       "x"},
      {"  viel   \n\t Raum  ", "viel Raum"},
      {"M&uuml;ller &amp; S&ouml;hne &#8364; &#x20AC; &unbekannt; a < b", "Müller & Söhne € € &unbekannt; a < b"},
      {R"(<a href="x>y">Link</a>)", "Link"},
      {"<td>1</td><td>2</td>", "1 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(html_to_text(c.html), c.text) << c.html;
}

TEST(RtfText, WordsWithoutTheirMarkup) {
  // Far more open groups than the reader keeps state for. The word in the middle must still come
  // out, and the closing braces must not upset the count.
  const std::string deep = std::string(100'000, '{') + "tief" + std::string(100'000, '}');
  struct Case {
    const char* name;
    std::string rtf;
    std::string text;
    // Handed to the converter as the fallback. The ansicpg1251 case keeps 1252 here and still
    // expects Cyrillic, so a code page named in the document wins over this one.
    uint32_t code_page = 1252;
  } cases[] = {
      {"paragraphs, breaks, tabs and cells",
       R"({\rtf1\ansi Hallo\par Welt\line a\tab b\cell c\row d})", "Hallo\nWelt\na\tb\tc\nd"},
      {"tables and metadata hold no text",
       R"({\rtf1{\fonttbl{\f0\fswiss Arial;}}{\colortbl;\red0\green0\blue0;}{\stylesheet{\s0 Normal;}})"
       R"({\info{\author Geheim}}{\pict\wmetafile8 0102}Text})",
       "Text"},
      {"an unknown starred destination is passed over", R"({\rtf1{\*\unbekannt x{y}}A})", "A"},
      {"field results stay, instructions go",
       R"({\rtf1{\field{\*\fldinst HYPERLINK "x"}{\fldrslt Link}} {\field{\fldinst PAGE}{\fldrslt 1}}})", "Link 1"},
      {"bytes in the document's code page", R"({\rtf1\ansi\ansicpg1251 \'cf\'f0\'e8 M\'fcller})", "При Mьller"},
      {"bytes in the caller's code page when the document names none", "{\\rtf1 M\\'fcller M\xFC}", "Müller Mü"},
      {"the caller's code page", R"({\rtf1 \'cf\'f0})", "Пр", 1251},
      {"unicode with its fallback", R"({\rtf1\uc1\u8364?\uc2\u8364 EU x\u-4064?})", "€€ x\uF020"},
      {"a surrogate pair and a lone half", R"({\rtf1\u-10179?\u-8704? a\u-10179?b})", "😀 a\uFFFDb"},
      {"escaped characters", R"({\rtf1 \{x\}\\\~\_\-y})", "{x}\\\u00A0-y"},
      {"binary data is skipped by its length", std::string("{\\rtf1 a\\bin4 \0{}\\b}", 20), "ab"},
      {"line ends in the source are no text", "{\\rtf1 a\r\nb\n}", "ab"},
      {"HTML wrapped in RTF",
       R"({\rtf1\fromhtml1 {\*\htmltag <head><style>p\{\}</style></head>}{\*\htmltag <p>}A)"
       R"(\htmlrtf B\htmlrtf0 {\*\htmltag </p>}{\*\mhtmltag <i>}C &amp;})",
       "A\nC &"},
      {"nesting deeper than the group stack", deep, "tief"},
      {"unbalanced groups", "}}{\\rtf1 a}}}b{{", "ab"},
      {"cut off inside a control word", "{\\rtf1 a\\'f", "a"},
  };
  // Signed values of the u control word wrap by 65536: -4064 becomes 61472, which is F020, and
  // -10179 with -8704 becomes the pair D83D DE00, one emoji. The uc value says how many fallback
  // characters to skip, so after uc2 the letters EU disappear. Labels are names because the deep
  // input alone is 200,004 bytes long.
  for (const auto& c : cases) EXPECT_EQ(rtf_to_text(c.rtf, c.code_page), c.text) << c.name;
}

// A compressed-RTF stream: sizes, kind, a zero checksum and the data.
std::string rtf_stream(std::string_view kind, uint32_t raw, std::string_view data, uint32_t compressed = 0) {
  // The first size field counts what follows it: 4 bytes of raw size, 4 of kind and 4 of checksum,
  // plus the data. The 13 bytes of the stored sample thus give 25. A caller passes its own value
  // to claim more data than the stream holds.
  if (compressed == 0) compressed = static_cast<uint32_t>(data.size() + 12);
  std::string h;
  for (uint32_t v : {compressed, raw}) {
    // Both sizes are little-endian, lowest byte first.
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  return h + std::string(kind) + std::string(4, '\0') + std::string(data);
}

// The kind MELA marks data stored as it is, LZFu marks data packed against a dictionary that is
// filled in advance, so a reference can point at text before the stream has produced any.
TEST(RtfText, CompressedStreams) {
  const std::string rtf = "{\\rtf1 Hallo}";
  auto stored = decompress_rtf(rtf_stream("MELA", static_cast<uint32_t>(rtf.size()), rtf));
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, rtf);
  // Six literals "{\rtf1", a reference into the dictionary's own "\par " (offset 170,
  // 5 bytes), then the end mark: a reference to the write position (207 + 6 + 5).
  const std::string compressed = std::string("\xC0{\\rtf1\x0A\xA3\x0D\xA0", 11);
  // Control bits are read from the lowest up: C0 has bits 6 and 7 set, so six literals come first
  // and two references follow. 0A A3 splits into offset 0AA (170) and length 3 + 2 = 5; 0D A0
  // gives offset 0DA (218), the write position, which ends the data.
  auto unpacked = decompress_rtf(rtf_stream("LZFu", 11, compressed));
  ASSERT_TRUE(unpacked) << unpacked.error();
  EXPECT_EQ(*unpacked, "{\\rtf1\\par ");
  // Cut short before its end mark, a stream gives what it holds.
  auto cut = decompress_rtf(rtf_stream("LZFu", 11, compressed.substr(0, 7), 23));
  // The seven bytes kept are the control byte and its six literals, while the size field still
  // claims 23, which is 12 plus the full 11.
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_EQ(*cut, "{\\rtf1");

  // The cases fail in turn on a length below the 16-byte header, on the kind, and on the claimed
  // raw size before the data matters.
  struct Bad {
    std::string stream;
    std::string error;
  } bad[] = {
      {"LZFu", "stream shorter than its header"},
      {rtf_stream("ABCD", 12, "12345678"), "unknown compression"},
      {rtf_stream("LZFu", 0xFFFFFFFF, "12345678"), "RTF body too large"},
  };
  for (const auto& b : bad) {
    auto got = decompress_rtf(b.stream);
    ASSERT_FALSE(got) << b.error;
    EXPECT_EQ(got.error(), b.error);
  }
  // Output past the cap ends the unpacking, whatever the header claimed: each group is
  // eight references of 17 bytes each.
  std::string group = "\xFF";
  // 00 CF is offset 12 with length 15 + 2. Writing starts at 207 and moves in steps of 17, so it
  // passes 4108, the place where offset 12 would mean the end mark, without landing on it. A
  // changed offset or length could end the stream early and hide the cap.
  for (int r = 0; r < 8; ++r) group += std::string("\x00\xCF", 2);
  std::string runs;
  for (int i = 0; i < 1000; ++i) runs += group;
  // One group yields 136 bytes, so the thousand groups would come to 136,000 against a cap of 4096
  // and a claimed size of 10.
  EXPECT_FALSE(decompress_rtf(rtf_stream("LZFu", 10, runs), 4096));
}

TEST(TextPage, EscapesAndKeepsLongTokensWrapped) {
  // Text is escaped as it stands: a reference already in it gets its ampersand escaped again, so
  // the reader of the page sees the literal source.
  EXPECT_EQ(escape_html("a&amp;<b>\"c'"), "a&amp;amp;&lt;b&gt;&quot;c&#39;");
  const std::string page = text_page_html("Brief <1>.eml", "x & y");
  EXPECT_TRUE(page.starts_with("<!doctype html><html><head><meta charset=\"utf-8\"><style>body{"));
  // pre-wrap keeps the line breaks of the text while letting long lines wrap, and break-word
  // splits a token wider than the page.
  EXPECT_NE(page.find("pre{white-space:pre-wrap;overflow-wrap:break-word}"), std::string::npos);
  EXPECT_TRUE(page.ends_with("</style></head><body><h1>Brief &lt;1&gt;.eml</h1><pre>x &amp; y</pre></body></html>"));
}

// Builds the 8-byte signature, then the IHDR length (13), type and fields, 29 bytes in all. There
// is no checksum and no pixel data, so a test that passes on it shows that the size comes from the
// header alone.
std::string png_header(uint32_t w, uint32_t h) {
  std::string s = "\x89PNG\r\n\x1A\n";
  s += std::string("\0\0\0\x0DIHDR", 8);
  for (uint32_t v : {w, h}) {
    // PNG integers are big-endian, the opposite of the sizes in rtf_stream.
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((v >> shift) & 0xFF));
  }
  return s + std::string("\x08\x02\0\0\0", 5);
}

TEST(ImageSize, HeadersAreReadBeforeDecoding) {
  auto png = read_image_dimensions(png_header(640, 480));
  ASSERT_TRUE(png);
  EXPECT_EQ((*png)[0].width, 640u);
  // SOI, an APP0 segment, then a baseline frame of 200 × 100.
  const std::string jpeg("\xFF\xD8\xFF\xE0\x00\x04xx\xFF\xC0\x00\x0B\x08\x00\x64\x00\xC8\x01\x01\x11\x00", 21);
  auto jp = read_image_dimensions(jpeg);
  ASSERT_TRUE(jp);
  // A JPEG frame stores the height before the width: 00 64 is 100, then 00 C8 is 200. The APP0
  // length of 4 includes its own two bytes, which leaves the two x to skip.
  EXPECT_EQ((*jp)[0].width, 200u);
  EXPECT_EQ((*jp)[0].height, 100u);
  // Two IFDs, little-endian; the second points back at the first.
  std::string tiff("II*\0\x08\0\0\0", 8);
  // One directory takes 30 bytes: a count of 2, two 12-byte entries and the offset of the next
  // directory. Tag 0100 holds the width and tag 0101 a height of 16.
  auto ifd = [&](uint16_t w, uint32_t next) {
    std::string s("\x02\0", 2);
    s += std::string("\x00\x01\x03\x00\x01\x00\x00\x00", 8) + std::string(1, static_cast<char>(w & 0xFF)) +
         std::string(1, static_cast<char>(w >> 8)) + std::string(2, '\0');
    s += std::string("\x01\x01\x03\x00\x01\x00\x00\x00\x10\x00\x00\x00", 12);
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((next >> (8 * i)) & 0xFF));
    return s;
  };
  // The first directory sits at 8, right after the header, so the second starts at 8 + 30 = 38.
  // Adding an entry to ifd moves that offset. A next offset of 0 ends the chain.
  auto two = tiff + ifd(300, 38) + ifd(400, 0);
  auto pages = read_image_dimensions(two);
  ASSERT_TRUE(pages);
  ASSERT_EQ(pages->size(), 2u);
  EXPECT_EQ((*pages)[1].width, 400u);
  EXPECT_FALSE(read_image_dimensions(tiff + ifd(300, 8)));  // a loop
  // Nine pixels claiming 64,001 channels each kept the engine busy for seconds (found by fuzzing).
  std::string channels = tiff + std::string("\x03\0", 2);
  channels += std::string("\x00\x01\x03\x00\x01\x00\x00\x00\x03\x00\x00\x00", 12);
  channels += std::string("\x01\x01\x03\x00\x01\x00\x00\x00\x03\x00\x00\x00", 12);
  channels += std::string("\x15\x01\x03\x00\x01\x00\x00\x00\x01\xFA\x00\x00", 12);  // 277: 64001
  channels += std::string(4, '\0');
  // The 3 × 3 size is far below the pixel limit, so the refusal can come from the channel count
  // alone: 01 FA read little-endian is FA01, or 64001.
  auto many = check_image_size(channels);
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().message(), "Bild lesen: TIFF mit 64001 Kanälen je Pixel wird nicht unterstützt (höchstens 16).");
  EXPECT_FALSE(read_image_dimensions("GIF89a...."));

  auto bomb = check_image_size(png_header(60000, 60000));
  ASSERT_FALSE(bomb);
  EXPECT_EQ(bomb.error().message(),
            "Bild ist mit 60000 × 60000 Pixeln zu groß für den lokalen Import (Limit: 100 Megapixel je Seite).");
  // Exactly 100 million pixels still pass, so the limit itself is allowed.
  EXPECT_TRUE(check_image_size(png_header(10000, 10000)));
}

// A header claiming billions of pixels needs no resolution that its field could hold: the
// bytes stay as they are for the size check to refuse.
TEST(ImagePage, ClaimedGiantsStayUnchanged) {
  for (uint32_t width : {0x80000000u, 0xFF000000u, 0xFFFFFFFFu}) {
    // Completes the header with a zero checksum and an empty IEND chunk, leaving out image data.
    // The three widths all lie above the largest signed 32-bit value.
    std::string png = png_header(width, 1) + std::string(4, '\0') + std::string("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
    EXPECT_EQ(fit_image_page(png, "png"), png) << width;
  }
}

// The extension keeps its case and starts at the last dot, but a leading dot does not count. The
// three functions judge invalid UTF-8 separately: a bad byte in the stem still leaves the
// extension png, while stem and name both fall back to document, as they do for a path that ends
// in a slash.
TEST(NormalizeNames, ExtensionStemAndSize) {
  struct Case {
    const char* path;
    std::optional<std::string> ext;
    std::string stem, name;
  } cases[] = {
      {"/a/Brief.EML", "EML", "Brief", "Brief.EML"},
      {"/a/archiv.tar.gz", "gz", "archiv.tar", "archiv.tar.gz"},
      {"/a/.eml", std::nullopt, ".eml", ".eml"},
      {"/a/Notizen", std::nullopt, "Notizen", "Notizen"},
      {"/a/..", std::nullopt, "..", ".."},
      {"/a/b/", std::nullopt, "document", "document"},
      {"/a/x\xFF.png", "png", "document", "document"},
      {"/a/x.p\xFFg", std::nullopt, "document", "document"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_extension(c.path), c.ext) << c.path;
    EXPECT_EQ(path_stem(c.path), c.stem) << c.path;
    EXPECT_EQ(path_file_name(c.path), c.name) << c.path;
  }
  // One byte more than 2^30, so units are powers of 1024 and the amount is rounded to one decimal.
  EXPECT_EQ(too_large_message(1'073'741'825),
            "Datei ist mit 1.0 GB zu groß für den lokalen Import (Limit: 1 GB). Teilen Sie sehr große Scan-Akten "
            "bitte in Teildokumente auf.");
  EXPECT_NE(too_large_message(1'610'612'736).find(" 1.5 GB "), std::string::npos);
}

}  // namespace
}  // namespace tw::imports
