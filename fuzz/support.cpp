/*
 * Builds seed files in memory for the fuzz targets and gives them a temporary folder to work in.
 * Each builder returns a whole file as a byte string: the zip comes from libzip writing to a
 * memory source, PDF objects are put together here and handed to the fixture code for the file
 * layout, and PNG and TIFF are written byte by byte through the small append helpers. Only the
 * scratch folder and write_bytes touch the disk.
 */
#include "support.hpp"

#include <zip.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "fixtures/hostile/hostile_pdfs.hpp"
#include "parse/text_pdf.hpp"

namespace tw::fuzz {
namespace {

// Ties the folder's life to the object: the constructor creates it or throws, the destructor
// deletes it with its contents.
struct ScratchDir {
  std::filesystem::path path;
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tw-fuzz-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, and tmpl is the
    // real path only after this call.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
  }
  ~ScratchDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// Appends the high byte first, the order PNG uses: 13 becomes 00 00 00 0D.
void put_u32be(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

// The length field counts the data alone, while the checksum covers the type and the data. That is
// why the two are joined in body before the CRC is taken.
void put_png_chunk(std::string& out, std::string_view type, std::string_view data) {
  put_u32be(out, static_cast<uint32_t>(data.size()));
  std::string body(type);
  body += data;
  out += body;
  put_u32be(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

// Appends the low `bytes` bytes of v, lowest first, as the "II" byte order of the TIFF requires:
// 259 in two bytes is 03 01.
void put_le(std::string& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

const std::filesystem::path& scratch_dir() {
  // Created on the first call and destroyed at normal process exit, so all callers share one
  // folder and the returned reference stays valid until then.
  static ScratchDir dir;
  return dir.path;
}

void write_bytes(const std::filesystem::path& p, std::string_view bytes) {
  // Truncation matters because targets reuse a file name: without it a shorter input could keep
  // the tail of a longer one.
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (!src) return {};
  zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  if (!za) {
    zip_source_free(src);
    return {};
  }
  // The opened archive owns src, and zip_close releases it. This extra reference keeps the
  // finished bytes readable afterwards, and the last zip_source_free gives it back.
  zip_source_keep(src);
  for (const auto& [name, data] : entries) {
    // The source refers to the caller's bytes without copying them (the final 0 also tells libzip
    // not to free them), so entries must stay alive until zip_close has read them.
    zip_source_t* s = zip_source_buffer(za, data.data(), data.size(), 0);
    // A successful add hands s to the archive, so it is freed here only when the add fails. A
    // repeated name replaces the earlier entry.
    if (s && zip_file_add(za, name.c_str(), s, ZIP_FL_OVERWRITE) < 0) zip_source_free(s);
  }
  std::string out;
  // The archive is written into src by zip_close, so reading comes after it. If closing or
  // reopening fails, the result is an empty string.
  if (zip_close(za) == 0 && zip_source_open(src) == 0) {
    char buf[4096];
    zip_int64_t n;
    while ((n = zip_source_read(src, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    zip_source_close(src);
  }
  zip_source_free(src);
  return out;
}

std::string make_pdf(const std::vector<std::string>& page_contents, double width, double height) {
  std::vector<std::string> objects;
  std::string kids;
  const size_t n = page_contents.size();
  // Objects are numbered from 1 in the order they are pushed: catalog, page tree and font take 1
  // to 3, then page i takes 4 + 2i and its content 5 + 2i. Two pages give "4 0 R 6 0 R". Inserting
  // an object earlier would shift these references.
  for (size_t i = 0; i < n; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  char box[96];
  std::snprintf(box, sizeof box, "[0 0 %g %g]", width, height);
  for (size_t i = 0; i < n; ++i) {
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox " + std::string(box) +
                      " /Resources << /Font << /F1 3 0 R >> >> /Contents " + std::to_string(5 + 2 * i) + " 0 R >>");
    objects.push_back("<< /Length " + std::to_string(page_contents[i].size()) + " >>\nstream\n" + page_contents[i] +
                      "\nendstream");
  }
  return fixture::pdf_file(objects, "1.7");
}

std::vector<std::string> wrong_kind_entry_pdfs() {
  // One of each kind per entry: the mutations make the rest.
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"Annots", "<< /A 1 >>"}, {"Annots", "99 0 R"}, {"Annots", "7 0 R"}, {"Contents", "<< /A 1 >>"},
      {"Contents", "7"},        {"Resources", "7 0 R"}, {"Kids", "<< /A 1 >>"}, {"Kids", "99 0 R"}};
  std::vector<std::string> out;
  for (const auto& [key, value] : entries) out.push_back(fixture::page_entry_pdf(key, value));
  return out;
}

std::string make_png(uint32_t w, uint32_t h) {
  std::string raw;
  for (uint32_t y = 0; y < h; ++y) {
    raw.push_back(0);  // filter: none
    for (uint32_t x = 0; x < w; ++x) raw.push_back(static_cast<char>((x * 37 + y * 11) & 0xff));
  }
  // compressBound gives an upper limit for the buffer. compress then sets len to the size really
  // used, and the resize cuts off the rest.
  uLongf len = compressBound(raw.size());
  std::string z(len, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &len, reinterpret_cast<const Bytef*>(raw.data()), raw.size());
  z.resize(len);
  std::string ihdr;
  put_u32be(ihdr, w);
  put_u32be(ihdr, h);
  // The explicit length keeps the zero bytes, at which a plain C string would end.
  ihdr += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, no interlace
  std::string out("\x89PNG\r\n\x1a\n", 8);
  put_png_chunk(out, "IHDR", ihdr);
  put_png_chunk(out, "IDAT", z);
  put_png_chunk(out, "IEND", "");
  return out;
}

std::string make_tiff(uint32_t w, uint32_t h) {
  const uint32_t pixels_at = 8;
  // The directory must start at an even offset, so an odd pixel count gets one padding byte: 3 × 3
  // pixels end at 17 and the directory starts at 18.
  const uint32_t ifd_at = pixels_at + w * h + ((w * h) & 1);
  std::string out("II*\0", 4);
  put_le(out, ifd_at, 4);
  for (uint32_t i = 0; i < w * h; ++i) out.push_back(static_cast<char>((i * 29) & 0xff));
  if ((w * h) & 1) out.push_back(0);
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  };
  // Tags have to stay in ascending order. Type 3 is a 16-bit value and type 4 a 32-bit one;
  // writing either as four little-endian bytes puts a short value in the first two, where readers
  // expect it.
  const Entry entries[] = {{256, 4, 1, w},         {257, 4, 1, h},        {258, 3, 1, 8},
                           {259, 3, 1, 1},         {262, 3, 1, 1},        {273, 4, 1, pixels_at},
                           {277, 3, 1, 1},         {278, 4, 1, h},        {279, 4, 1, w * h}};
  put_le(out, sizeof entries / sizeof entries[0], 2);
  for (const auto& e : entries) {
    put_le(out, e.tag, 2);
    put_le(out, e.type, 2);
    put_le(out, e.count, 4);
    put_le(out, e.value, 4);
  }
  // A next-directory offset of zero ends the list, so the file holds one image.
  put_le(out, 0, 4);
  return out;
}

}  // namespace tw::fuzz

