// A line of the headless tool and the argument records the commands decode from it:
// the strict JSON reader, the request form, parse results, detection options and
// redaction pages.
#include "app/invoke.hpp"
#include "base/json.hpp"
#include "detect/options.hpp"
#include "parse/parse_result.hpp"
#include "redact/redact_request.hpp"
#include "support.hpp"

std::vector<std::string> tw::fuzz::seeds() {
  // The seeds reach different branches: a detect request with both parseResult and options, a
  // redact request with number forms (2e1 is 20, a negative zero, a small exponent) and a
  // surrogate pair in its text, and a deeply nested array for the reader's recursion.
  return {
      R"({"id":7,"cmd":"detect","args":{"parseResult":{"pages":[{"pageNumber":1,"width":595,"height":842,)"
      R"("text":"Frau Anna Muster","words":[{"text":"Frau","x":72,"y":80,"width":24,"height":12,"charStart":0,)"
      R"("charEnd":4,"pageNumber":1}],"imageRegions":[]}],"pageCount":1,"ocrPages":[],"lowConfidenceOcr":[]},)"
      R"("options":{"profile":"standard","types":["name","iban"],"customPatterns":[{"name":"Akte","pattern":"AZ-\\d+"}],)"
      R"("neverRedact":["Gericht"],"models":"none","minConfidence":0.5}}})",
      R"({"cmd":"redact","args":{"pages":[{"pageNumber":1,"rects":[{"x":1.5,"y":2e1,"width":-0.0,"height":1e-7,)"
      R"("sensitivityType":"name","detectedText":"\u00d6zdemir\ud83d\ude00"}]}]},"bodyB64":"QUJD","headers":{"a":"b"}})",
      "{\"cmd\":\"x\",\"args\":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]}"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string line(tw::fuzz::as_text(data, size));
  auto req = tw::parse_invoke_request(line);
  if (!req) return 0;
  // The request keeps its arguments as JSON text, so they are parsed here as a document of their
  // own.
  auto v = tw::json::parse(req->args);
  if (!v) return 0;
  (void)tw::json::dump(*v);
  // Arguments that are valid JSON but no object, such as the third seed's array, have been dumped
  // by now and stop here, since the loop below needs named fields.
  if (!v->is_object()) return 0;
  for (const auto& [key, field] : v->items()) {
    // The decoders take text, so each field is written out again before it is decoded. They
    // therefore see what the JSON writer produced, not the raw input bytes.
    const std::string text = tw::json::dump(field);
    // The field's name alone picks the decoder and the command is not consulted, so a mutated cmd
    // still reaches all three.
    if (key == "parseResult") (void)tw::read_parse_result_json(text);
    if (key == "options") (void)tw::detect::decode_detect_options_text(text);
    if (key == "pages") (void)tw::json::decode_text<std::vector<tw::RedactPage>>(text);
  }
  return 0;
}
