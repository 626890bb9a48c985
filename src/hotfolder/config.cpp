/*
 * Turns the stored JSON text into folder entries and answers path questions about them.
 * load_hotfolders copies the text out under the database lock and hands it to parse_hotfolders
 * once the lock is gone; find_hotfolder takes the same route, so a lookup by id parses the whole
 * list again. A json::DecodeError raised while reading an entry ends at parse_hotfolders, which
 * turns it into a CommandError. The path functions work on text, except that output_loops_back
 * also asks the file system to resolve links.
 */
#include "hotfolder/config.hpp"

#include <set>

#include "base/format.hpp"
#include "db/settings.hpp"

namespace tw::hotfolder {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> read_optional_text(json::Reader& r) {
  if (r.take_null()) return std::nullopt;
  return r.read_string();
}

HotfolderCfg read_entry(json::Reader& r) {
  HotfolderCfg cfg;
  bool have_id = false, have_path = false;
  // Holds unknown keys too, so a repeated key is refused even when its value would have been
  // skipped.
  std::set<std::string> seen;
  r.begin_object("struct HotfolderCfg");
  std::string key;
  while (r.next_key(key)) {
    if (!seen.insert(key).second) r.fail(format("duplicate field `{}`", key));
    if (key == "id") {
      cfg.id = r.read_string();
      have_id = true;
    } else if (key == "path") {
      cfg.path = r.read_string();
      have_path = true;
    } else if (key == "enabled") {
      cfg.enabled = r.read_bool();
    } else if (key == "modus") {
      cfg.modus = read_optional_text(r);
    } else if (key == "profileId") {
      cfg.profile_id = read_optional_text(r);
    } else if (key == "outputDir") {
      cfg.output_dir = read_optional_text(r);
    } else if (key == "case") {
      cfg.case_name = read_optional_text(r);
    } else {
      r.skip_value();
    }
  }
  // The flags record that a key was present, not that it has content: an entry with an empty "id"
  // gets past this check.
  if (!have_id) r.fail("missing field `id`");
  if (!have_path) r.fail("missing field `path`");
  return cfg;
}

// The views point into `path`, which must outlive them. Empty pieces are dropped, so "/a//b/"
// gives "a" and "b", while "." and ".." stay as pieces; the leading slash is lost, which is why
// same_folder compares it separately.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

}  // namespace

std::expected<std::vector<HotfolderCfg>, CommandError> parse_hotfolders(std::string_view text) {
  std::vector<HotfolderCfg> list;
  if (text.empty()) return list;
  try {
    json::Reader r(text);
    r.begin_array("a sequence");
    while (r.next_element()) list.push_back(read_entry(r));
    r.finish();
  } catch (const json::DecodeError& e) {
    return std::unexpected(CommandError::msg(format("hotfolders config: {}", e.what())));
  }
  return list;
}

std::expected<std::vector<HotfolderCfg>, CommandError> load_hotfolders(SharedDb& db) {
  std::optional<std::string> text;
  {
    auto lock = db::lock_for_background(db);
    if (!lock) return std::unexpected(lock.error());
    text = db::read_setting(**lock, "hotfolders");
  }
  if (!text) return std::vector<HotfolderCfg>{};
  return parse_hotfolders(*text);
}

std::optional<HotfolderCfg> find_hotfolder(SharedDb& db, const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  auto list = load_hotfolders(db);
  if (!list) return std::nullopt;
  for (auto& cfg : *list) {
    if (cfg.id == *id) return std::move(cfg);
  }
  return std::nullopt;
}

void write_hotfolder(json::Writer& w, const HotfolderCfg& cfg) {
  auto optional = [&](const char* key, const std::optional<std::string>& v) {
    w.key(key);
    if (v)
      w.string(*v);
    else
      w.null();
  };
  w.key("id").string(cfg.id).key("path").string(cfg.path).key("enabled").boolean(cfg.enabled);
  optional("modus", cfg.modus);
  optional("profileId", cfg.profile_id);
  optional("outputDir", cfg.output_dir);
  optional("case", cfg.case_name);
}

std::string without_trailing_slashes(std::string_view path) {
  std::string out(path);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

bool same_folder(const fs::path& dir, std::string_view configured) {
  const std::string& d = dir.native();
  // front() below needs a character on both sides, so an empty path matches nothing, not even
  // another empty one.
  if (d.empty() || configured.empty()) return false;
  // An absolute and a relative path never name the same folder by text.
  if ((d.front() == '/') != (configured.front() == '/')) return false;
  return components(d) == components(configured);
}

fs::path output_folder(const HotfolderCfg& cfg) {
  if (cfg.output_dir && !cfg.output_dir->empty()) return fs::path(*cfg.output_dir);
  return fs::path(format("{}/redigiert", without_trailing_slashes(cfg.path)));
}

fs::path archive_folder(const HotfolderCfg& cfg) {
  return fs::path(format("{}/verarbeitet", without_trailing_slashes(cfg.path)));
}

bool output_loops_back(const HotfolderCfg& cfg) {
  if (!cfg.output_dir || cfg.output_dir->empty()) return false;
  std::error_code ec1, ec2;
  // weakly_canonical resolves links in the part that exists and tidies the rest by text, so an
  // output folder not yet created can be compared too: "/data/in/x/.." becomes "/data/in" even
  // without an "x".
  fs::path out = fs::weakly_canonical(fs::absolute(*cfg.output_dir, ec1), ec1);
  fs::path watched = fs::weakly_canonical(fs::absolute(cfg.path, ec2), ec2);
  // When either side fails, both are rebuilt by text, so that a resolved path is not compared with
  // an unresolved one; links go unnoticed on this route.
  if (ec1 || ec2) {
    out = fs::absolute(*cfg.output_dir).lexically_normal();
    watched = fs::absolute(cfg.path).lexically_normal();
  }
  return same_folder(out, watched.native());
}

bool is_pdf_name(const fs::path& path) {
  std::string_view p = path.native();
  if (!p.empty() && p.back() == '/') return false;  // a folder written as such has no file name
  auto slash = p.rfind('/');
  std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  if (name.empty() || name == "..") return false;
  // The last dot decides: "scan.v2.PDF" has the ending "PDF" and passes, "scan.pdf.part" does not,
  // and ".pdf" stops at dot == 0.
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view ext = name.substr(dot + 1);
  if (ext.size() != 3) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return lower(ext[0]) == 'p' && lower(ext[1]) == 'd' && lower(ext[2]) == 'f';
}

}  // namespace tw::hotfolder
