// E-mails (MIME) to the HTML the import lays out.
#include "imports/eml.hpp"
#include "support.hpp"

std::vector<std::string> tw::fuzz::seeds() {
  return {
      "From: =?utf-8?B?SsO8cmdlbiBXZWnDnw==?= <j.weiss@example.de>\r\nTo: kanzlei@example.de\r\n"
      "Subject: =?iso-8859-1?Q?Vollmacht_f=FCr_Frau_=D6zdemir?=\r\nDate: Tue, 1 Dec 2026 10:00:00 +0100\r\n"
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
      "Sehr geehrte Frau =C3=96zdemir,=0D=0Abitte =C3=BCberweisen Sie auf DE89 3704 0044 0532 0130 00.\r\n"
      "--b\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n"
      "PHA+SGFsbG8gPGI+V2VsdDwvYj48L3A+\r\n"
      "--b\r\nContent-Type: message/rfc822\r\n\r\nSubject: innen\r\n\r\nText\r\n--b--\r\n",
      "Subject: kurz\r\n\r\nnur Text\r\n"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)tw::imports::convert_eml(tw::fuzz::as_text(data, size));
  return 0;
}
