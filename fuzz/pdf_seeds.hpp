// Seed PDFs shared by the PDF targets: text in the ways letters set it, two pages, an
// annotation, a form XObject, a file whose cross-reference table the engine repairs, and
// pages whose entries are of the wrong kind.
#pragma once

#include "support.hpp"

namespace tw::fuzz {

inline std::vector<std::string> pdf_seeds() {
  const std::string letter =
      "BT /F1 11 Tf 72 760 Td (Frau Ayse Oezdemir) Tj 0 -14 Td (Domplatz 3, 93047 Regensburg) Tj "
      "0 -14 Td [(IBAN DE89 3704 0044 0532 0130 00)] TJ ET";
  const std::string spaced =
      "BT /F1 1 Tf 0.0461 Tc 9.6 0 0 9.6 409.69 720 Tm (know )Tj 0.0336 Tc 2.763 0 Td (when )Tj ET "
      "q 1 0 0 1 50 50 cm 0 0 100 20 re f Q";
  std::vector<std::string> out{make_pdf({letter}), make_pdf({letter, spaced}), make_pdf({spaced}, 200, 100)};
  std::string annotated = make_pdf({letter});
  // An annotation and a private catalog key, inserted by rewriting the catalog in place
  // (offsets no longer match: the engine repairs the table, which is a path of its own).
  const std::string cat = "<< /Type /Catalog /Pages 2 0 R >>";
  if (auto at = annotated.find(cat); at != std::string::npos)
    annotated.replace(at, cat.size(),
                      "<< /Type /Catalog /Pages 2 0 R /PrivA (Kessler) /PageLabels << /Nums [0 << /P (Akte) >>] >> "
                      "/OCProperties << /OCGs [<< /Type /OCG /Name (Ebene Kessler) >>] >> >>");
  out.push_back(annotated);
  std::string broken = make_pdf({letter});
  broken.erase(broken.find("xref"));
  out.push_back(broken);
  for (auto& wrong : wrong_kind_entry_pdfs()) out.push_back(std::move(wrong));
  return out;
}

}  // namespace tw::fuzz
