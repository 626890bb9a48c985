/*
 * Tries candidate programs in a fixed order, the override, then the prefixes, then PATH, and takes
 * the first one that runs and prints a version. Every candidate is checked to be a regular file
 * before a process is started for it. A failed probe is not reported; the search just moves on and
 * ends in nullopt. The version text a probe returns later becomes a folder name in
 * ghostscript_data_dir, so path and version must come from the same program.
 */
#include "pdfa/ghostscript.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "base/json.hpp"
#include "base/text.hpp"
#include "pdfa/child_process.hpp"

namespace tw::pdfa {

namespace fs = std::filesystem;

namespace {

bool is_plain_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string lossy(std::string_view bytes) {
  // The loop has no increment of its own; next_code_point moves i past what it read.
  std::string out;
  for (size_t i = 0; i < bytes.size();) text::append_utf8(out, text::next_code_point(bytes, i));
  return out;
}

std::string ascii_lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// The override's file name qualifies: the console programs of both platforms.
bool qualifies(const fs::path& p) {
  // stem() drops only the last extension, so "GSWIN64C.EXE" gives "gswin64c" and passes, while
  // "gs-10" fails because "gs" must match in full.
  const std::string stem = ascii_lower(p.stem().string());
  return stem == "gs" || stem.starts_with("gswin64c") || stem.starts_with("gswin32c");
}

std::optional<fs::path> on_search_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    const size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // "/a::/b" yields "/a", an empty entry and "/b"; the empty one is skipped rather than read as
    // the current folder.
    if (!dir.empty()) {
      fs::path candidate = fs::path(dir) / name;
      // Execute permission alone is not enough, since a searchable directory named gs has it too.
      if (is_plain_file(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace

std::string ghostscript_json(const std::optional<GhostscriptInfo>& info) {
  if (!info) return "null";
  json::Writer w;
  w.begin_object();
  w.key("path").string(info->path);
  w.key("version").string(info->version);
  w.end_object();
  return w.take();
}

std::optional<std::string> ghostscript_version(const std::string& program, std::chrono::milliseconds limit) {
  auto run = run_child(program, {"--version"}, limit, 4096);
  if (!run || run->timed_out || run->exit_code != 0) return std::nullopt;
  std::string version = text::trim_white_space(lossy(run->out));
  if (version.empty()) return std::nullopt;
  return version;
}

std::optional<GhostscriptInfo> locate_ghostscript(const std::optional<std::string>& override_path,
                                                  const GhostscriptSearch& search) {
  // An override that fails any check is not final: control falls through to the automatic search.
  if (override_path) {
    const std::string trimmed = text::trim_white_space(*override_path);
    // A bare name would be looked up on PATH by the start; only a file that exists
    // where the user pointed counts, so it is run by an explicit path.
    if (!trimmed.empty() && qualifies(trimmed) && is_plain_file(trimmed)) {
      const std::string program = trimmed.find('/') == std::string::npos ? "./" + trimmed : trimmed;
      if (auto v = ghostscript_version(program, search.version_limit)) return GhostscriptInfo{trimmed, *v};
    }
  }
  for (const fs::path& prefix : search.prefixes) {
    const fs::path program = prefix / "bin" / "gs";
    if (!is_plain_file(program)) continue;
    if (auto v = ghostscript_version(program.string(), search.version_limit)) return GhostscriptInfo{program.string(), *v};
  }
  if (search.search_path) {
    if (auto program = on_search_path("gs")) {
      if (auto v = ghostscript_version(program->string(), search.version_limit)) {
        return GhostscriptInfo{program->string(), *v};
      }
    }
  }
  return std::nullopt;
}

std::optional<fs::path> ghostscript_data_dir(const GhostscriptInfo& gs) {
  const fs::path program(gs.path);
  if (!program.is_absolute()) return std::nullopt;
  const fs::path bin = program.parent_path();
  // A program directly in the root, such as "/gs", has no bin folder and so no prefix.
  if (bin == program.root_path() || bin.empty()) return std::nullopt;
  const fs::path prefix = bin.parent_path();
  if (prefix.empty() || prefix == bin) return std::nullopt;
  return prefix / "share" / "ghostscript" / gs.version;
}

}  // namespace tw::pdfa
