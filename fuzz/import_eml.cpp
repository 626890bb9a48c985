// E-mails (MIME) to the HTML the import lays out.
#include "imports/eml.hpp"
#include "support.hpp"

// Provides handwritten messages that each take another way through MIME reading, and passes every
// input to the converter, whose result is ignored. The messages are plain text with exact CRLF
// line ends, since blank lines separate headers from bodies and the boundary lines must match the
// declared boundary.
std::vector<std::string> tw::fuzz::seeds() {
  // The first message packs many features into one: encoded words in two character sets,
  // quoted-printable, base64 and a nested message. In quoted-printable each =XX is one byte, so
  // =C3=96 is the UTF-8 pair for one letter, Ö, and a decoder has to join the bytes before it
  // reads characters.
  return {
      "From: =?utf-8?B?SsO8cmdlbiBXZWnDnw==?= <j.weiss@example.de>\r\nTo: kanzlei@example.de\r\n"
      "Subject: =?iso-8859-1?Q?Vollmacht_f=FCr_Frau_=D6zdemir?=\r\nDate: Tue, 1 Dec 2026 10:00:00 +0100\r\n"
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
      "Sehr geehrte Frau =C3=96zdemir,=0D=0Abitte =C3=BCberweisen Sie auf DE89 3704 0044 0532 0130 00.\r\n"
      "--b\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n"
      "PHA+SGFsbG8gPGI+V2VsdDwvYj48L3A+\r\n"
      "--b\r\nContent-Type: message/rfc822\r\n\r\nSubject: innen\r\n\r\nText\r\n--b--\r\n",
      "Subject: kurz\r\n\r\nnur Text\r\n",
      // An empty plain alternative beside the HTML one.
      "Subject: Probe\r\nMIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"a\"\r\n\r\n"
      "--a\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n\r\n"
      "--a\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>Erika <b>Mustermann</b></p>\r\n--a--\r\n",
      // Two inline plain parts around an attachment.
      "Subject: Teile\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"m\"\r\n\r\n"
      "--m\r\nContent-Type: text/plain\r\n\r\nErster Teil\r\n"
      "--m\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=a.txt\r\n\r\nAnhang\r\n"
      "--m\r\nContent-Type: text/plain\r\nContent-Disposition: inline\r\n\r\nZweiter Teil\r\n--m--\r\n",
      // Enriched text, and UTF-16 with a lone surrogate (base64 of "Hi", U+D800, "!").
      "Subject: reich\r\nContent-Type: text/enriched\r\n\r\n<bold>Fett</bold> <<x>\r\n\r\n"
      "<fontfamily><param>Times</param>Text</fontfamily>\r\n",
      "Subject: u16\r\nContent-Type: text/plain; charset=utf-16le\r\nContent-Transfer-Encoding: base64\r\n\r\n"
      "SABpAADYIQA=\r\n"};
}

// Returns 0 for rejected and converted messages alike, as libFuzzer expects of a target that
// accepts its input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)tw::imports::convert_eml(tw::fuzz::as_text(data, size));
  return 0;
}
