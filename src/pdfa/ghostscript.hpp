// Finding the user's Ghostscript: an optional path the user typed, the installation
// prefixes (Debian's package puts the program in /usr/bin and its data in
// /usr/share/ghostscript/<version>/), then the program search path. A candidate counts
// only when it answers "--version".
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tw::pdfa {

struct GhostscriptInfo {
  std::string path;     // full path of the program
  std::string version;  // its "--version" answer, trimmed
};

// Where to look; tests point it at folders with fake programs.
struct GhostscriptSearch {
  // Installation prefixes, each holding bin/gs and share/ghostscript/<version>/.
  std::vector<std::filesystem::path> prefixes = {"/usr/local", "/usr"};
  bool search_path = true;  // then "gs" on PATH
  // A program that does not answer "--version" in this time is treated as absent.
  std::chrono::milliseconds version_limit{10'000};
};

// {"path":…,"version":…}, or null.
std::string ghostscript_json(const std::optional<GhostscriptInfo>& info);

std::optional<std::string> ghostscript_version(const std::string& program, std::chrono::milliseconds limit);

std::optional<GhostscriptInfo> locate_ghostscript(const std::optional<std::string>& override_path,
                                                  const GhostscriptSearch& search = {});

// The installation's data folder for a program found by the search: the prefix two
// levels above the program, then share/ghostscript/<version>. Nothing when the path has
// no such prefix.
std::optional<std::filesystem::path> ghostscript_data_dir(const GhostscriptInfo& gs);

}  // namespace tw::pdfa
