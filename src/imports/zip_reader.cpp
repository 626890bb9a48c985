#include "imports/zip_reader.hpp"

namespace tw::imports {

namespace {

struct EntryCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

std::unexpected<ZipReadError> broken(std::string text) {
  return std::unexpected(ZipReadError{ZipReadError::Kind::Broken, std::move(text)});
}

}  // namespace

// The ZIP reader's fault in our words; anything unusual keeps the reader's own text.
std::string describe_zip_error(zip_error_t* error) {
  switch (zip_error_code_zip(error)) {
    case ZIP_ER_NOZIP:
      return "Die Datei ist kein ZIP-Archiv.";
    case ZIP_ER_INCONS:
      return "Das ZIP-Verzeichnis ist beschädigt.";
    case ZIP_ER_MULTIDISK:
      return "Mehrteilige ZIP-Archive werden nicht unterstützt.";
    case ZIP_ER_CRC:
      return "Die Prüfsumme eines Eintrags stimmt nicht.";
    case ZIP_ER_ZLIB:
    case ZIP_ER_COMPRESSED_DATA:
      return "Komprimierte Daten sind beschädigt.";
    case ZIP_ER_MEMORY:
      return "Nicht genug Arbeitsspeicher.";
    case ZIP_ER_EOF:
      return "Das Archiv endet vorzeitig.";
    default:
      return zip_error_strerror(error);
  }
}

std::expected<ZipArchive, std::string> open_zip(std::string_view bytes) {
  // The reader takes no bytes at all for an empty archive, whose every entry is then
  // "missing": the user is better told that the file is empty.
  if (bytes.empty()) return std::unexpected(std::string("Die Datei ist leer."));
  zip_error_t error;
  zip_error_init(&error);
  // The source reads the caller's bytes in place; the archive never writes.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    std::string text = describe_zip_error(&error);
    zip_error_fini(&error);
    return std::unexpected(std::move(text));
  }
  ZipArchive archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!archive) {
    zip_source_free(source);
    std::string text = describe_zip_error(&error);
    zip_error_fini(&error);
    return std::unexpected(std::move(text));
  }
  zip_error_fini(&error);
  return archive;
}

std::expected<std::string, ZipReadError> read_zip_entry(zip_t* archive, std::string_view name, size_t limit) {
  const std::string wanted(name);
  const auto missing = std::unexpected(ZipReadError{ZipReadError::Kind::Missing, {}});
  const zip_int64_t index = zip_name_locate(archive, wanted.c_str(), 0);
  if (index < 0) return missing;
  Entry entry(zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0));
  if (!entry) return missing;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
    return missing;
  }
  if (st.size > limit) return std::unexpected(ZipReadError{ZipReadError::Kind::TooLarge, {}});

  // The directory's size is a claim, not a fact: read at most one byte more than it
  // says, so an entry that understates its size cannot inflate past the limit.
  const size_t declared = static_cast<size_t>(st.size);
  std::string data(declared + 1, '\0');
  size_t have = 0;
  while (have < data.size()) {
    const zip_int64_t n = zip_fread(entry.get(), data.data() + have, data.size() - have);
    if (n < 0) return broken(describe_zip_error(zip_file_get_error(entry.get())));
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  if (have > declared) return broken("Der Eintrag ist größer, als das ZIP-Verzeichnis angibt.");
  if (have < declared) return broken("Der Eintrag ist kleiner, als das ZIP-Verzeichnis angibt.");
  data.resize(have);
  return data;
}

}  // namespace tw::imports
