// The second pass over a saved output: a small PDF object reader and writer of its own
// (independent of the engine that wrote the file) and the sanitiser that strips
// document information, metadata, actions, attachments, annotations and the update
// history before the stamp is written.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "parse/image_meta.hpp"

namespace tw {

using PdfObjectKey = std::pair<std::uint32_t, std::uint16_t>;

// A whole file as objects: the table in ascending key order and the trailer.
struct PdfFile {
  std::string header = "%PDF-1.7";
  std::map<PdfObjectKey, parse::PdfValue> objects;
  parse::PdfDict trailer;
  std::uint32_t max_object_number = 0;
};

// Objects of every revision are read, the last definition of a key winning; object
// streams are unpacked and cross-reference streams dropped.
std::expected<PdfFile, std::string> read_pdf_file(std::string_view bytes);
std::expected<PdfFile, std::string> load_pdf_file(const std::filesystem::path& path);

// One complete file: header, every object, one cross-reference table, the trailer.
std::string write_pdf_file(const PdfFile& file);
std::expected<void, std::string> save_pdf_file(const PdfFile& file, const std::filesystem::path& path);

// A value with references followed through the table, at most 128 in a chain.
std::expected<const parse::PdfValue*, std::string> resolve_value(const PdfFile& file, const parse::PdfValue& value);

// One value written in file syntax.
std::string write_pdf_value(const parse::PdfValue& value);

// The data of a flate stream (a truncated one as far as it goes).
std::expected<std::string, std::string> inflate_bytes(const std::vector<std::uint8_t>& in);

// zlib at level 9 when that saves more than 19 bytes; /Length follows the bytes.
void compress_stream_if_smaller(parse::PdfStream& stream);

// The output rewritten in place without forbidden keys and objects, unreachable objects
// and incremental history; a failure names the load or save step.
std::expected<void, CommandError> sanitize_pdf_output(const std::filesystem::path& path);

}  // namespace tw
