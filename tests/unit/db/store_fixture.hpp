// A data folder driven through the headless tool, with the sqlite3 shell as an
// independent view of the file.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace tw::test {

using Json = nlohmann::ordered_json;

inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

class Library {
 public:
  std::filesystem::path dir() const { return tmp_.path() / "data"; }
  std::filesystem::path db_path() const { return dir() / "tarnwerk.db"; }

  // One start of the program: every line runs, the output lines come back parsed.
  std::vector<Json> start(const std::vector<std::string>& lines) {
    std::vector<Json> out;
    for (const auto& l : run_invoke(dir(), lines)) out.push_back(Json::parse(l));
    return out;
  }
  // One command in its own start; answers its reply line (events dropped).
  Json call(const std::string& cmd, const Json& args = Json::object()) {
    Json line = {{"cmd", cmd}, {"args", args}};
    for (auto& j : start({line.dump()})) {
      if (j.contains("cmd")) return j;
    }
    return Json();
  }
  // Runs SQL through the sqlite3 shell (foreign keys off, as the shell's default).
  std::string sql(const std::string& query) {
    std::filesystem::create_directories(dir());
    int status = 0;
    auto out =
        run_command("sqlite3 -batch " + shell_quote(db_path().string()) + " " + shell_quote(query) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << query << "\n" << out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

 private:
  TempDir tmp_;
};

inline std::string doc_input(const std::string& id, const std::string& folder = "") {
  Json in = {{"id", id}, {"originalPath", "/tmp/" + id + ".pdf"}, {"name", id + ".pdf"}, {"pageCount", 3}};
  if (!folder.empty()) in["folderId"] = folder;
  return Json{{"cmd", "create_document"}, {"args", {{"input", in}}}}.dump();
}

inline std::string line(const std::string& cmd, const Json& args = Json::object()) {
  return Json{{"cmd", cmd}, {"args", args}}.dump();
}

}  // namespace tw::test
