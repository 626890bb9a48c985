// reg: the registry program of this platform, a stand-in for the Windows `reg` tool.
//
// It answers the subset the program uses (query, add, delete) with the same arguments,
// the same output layout (CRLF lines, four-blank indents and separators, DWORD in
// hexadecimal with "0x") and the same exit statuses, so the callers parse its output
// exactly as they would parse the Windows tool's. The registry itself is an INI-style
// text file per hive:
//
//   HKLM  $VX_REG_MACHINE, else /etc/<app-id>/registry.ini
//   HKCU  $VX_REG_USER, else $XDG_CONFIG_HOME (or ~/.config)/<app-id>/registry.ini
//
// with one section per key (the path below the hive) and one line per value:
//
//   [SOFTWARE\Policies\Fennek\Tarnwerk]
//   AutoUpdateMode=REG_SZ:manual
//   BlockModelDownload=REG_DWORD:0x1
//   @=REG_SZ:the default value
//
// Key and value names compare without regard to ASCII case, as on Windows.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The program runs one registry command per call: main parses the arguments, maps the root name to
// a hive file, and then hands over to query or modify. Both read the whole file into a list of
// keys. Query builds its reply in memory and prints it only on success, while modify changes the
// list under a folder lock and writes all of it back. Failures go to standard error with status 1,
// and checks that fail in modify return before the hive file is replaced.
constexpr const char* kAppIdentifier = "de.tarnwerk.studio";
constexpr const char* kNotFound = "ERROR: The system was unable to find the specified registry key or value.";
constexpr const char* kInvalidSyntax = "ERROR: Invalid syntax.";
constexpr const char* kAccessDenied = "ERROR: Access is denied.";

struct Value {
  std::string name;  // "" is the default value
  std::string type;
  std::string data;
};

struct Key {
  std::string path;  // below the hive, without leading or trailing backslash
  std::vector<Value> values;
};

struct Hive {
  std::string long_name;
  fs::path file;
};

// Folds ASCII letters only, without using the locale; bytes of UTF-8 sequences pass unchanged, so
// names that differ in the case of a non-ASCII letter stay different.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

// `path` is `key` itself or lies below it.
bool is_at_or_below(std::string_view path, std::string_view key) {
  // The empty key is the root of the hive, so every path counts as below it.
  if (key.empty()) return true;
  if (path.size() < key.size() || !iequals(path.substr(0, key.size()), key)) return false;
  // The match must end at a backslash. For key Software\Foo, the path Software\Foo\Bar matches,
  // but Software\FooBar does not, because the character at index 12 is B.
  return path.size() == key.size() || path[key.size()] == '\\';
}

std::string_view trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

std::optional<fs::path> config_home() {
  // A relative XDG_CONFIG_HOME is ignored and HOME is tried next, so the location doesn't depend
  // on the current folder through this variable.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') return fs::path(x);
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h) / ".config";
  return std::nullopt;
}

// Accepts the short and long root names in any case. An override variable that is set but empty
// counts as unset. The long name is kept because query prints keys with it, whichever form the
// caller used.
std::optional<Hive> hive_of(std::string_view root) {
  if (iequals(root, "HKLM") || iequals(root, "HKEY_LOCAL_MACHINE")) {
    const char* v = std::getenv("VX_REG_MACHINE");
    return Hive{"HKEY_LOCAL_MACHINE", v && *v ? fs::path(v) : fs::path("/etc") / kAppIdentifier / "registry.ini"};
  }
  if (iequals(root, "HKCU") || iequals(root, "HKEY_CURRENT_USER")) {
    if (const char* v = std::getenv("VX_REG_USER"); v && *v) return Hive{"HKEY_CURRENT_USER", fs::path(v)};
    auto home = config_home();
    if (!home) return std::nullopt;
    return Hive{"HKEY_CURRENT_USER", *home / kAppIdentifier / "registry.ini"};
  }
  return std::nullopt;
}

// A missing file is an empty registry; an unreadable one is an error.
std::optional<std::vector<Key>> load(const fs::path& file) {
  std::vector<Key> keys;
  std::error_code ec;
  // For a missing file exists returns false without setting ec. If the check itself fails, ec is
  // set and control falls through to the open, so a folder that can't be searched is not mistaken
  // for an empty registry.
  if (!fs::exists(file, ec) && !ec) return keys;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string_view t = trim(line);
    if (t.empty() || t.front() == ';' || t.front() == '#') continue;
    // One character can't be both brackets, so the text here has at least two characters and the
    // subtraction below can't wrap around.
    if (t.front() == '[' && t.back() == ']') {
      std::string_view path = t.substr(1, t.size() - 2);
      while (!path.empty() && path.front() == '\\') path.remove_prefix(1);
      while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
      keys.push_back(Key{std::string(path), {}});
      continue;
    }
    size_t eq = line.find('=');
    // A value belongs to the latest section above it; lines without an equals sign, and values
    // before the first section, are skipped.
    if (eq == std::string::npos || keys.empty()) continue;
    std::string_view name = trim(std::string_view(line).substr(0, eq));
    // Data is cut from the raw line, not the trimmed one, and runs from the first colon to the
    // end. "Name = REG_SZ: a:b " gives the name Name, the type REG_SZ and the data " a:b " with
    // its blanks and second colon.
    std::string_view rest = std::string_view(line).substr(eq + 1);
    rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(" \t")));
    size_t colon = rest.find(':');
    if (colon == std::string_view::npos) continue;
    keys.back().values.push_back(Value{name == "@" ? std::string() : std::string(name),
                                       std::string(trim(rest.substr(0, colon))), std::string(rest.substr(colon + 1))});
  }
  return keys;
}

// Writes the list back in the form load reads, with "@" for the empty name. Only keys and values
// are in that list, so comment lines load skipped are not carried over.
bool save(const fs::path& file, const std::vector<Key>& keys) {
  std::ostringstream out;
  for (const auto& k : keys) {
    out << '[' << k.path << "]\n";
    for (const auto& v : k.values) out << (v.name.empty() ? "@" : v.name) << '=' << v.type << ':' << v.data << '\n';
    out << '\n';
  }
  std::string text = out.str();
  // The temporary file sits in the hive's own folder because rename can't move a file across file
  // systems.
  std::string tmpl = (file.parent_path() / ".registry-XXXXXX").string();
  int fd = mkstemp(tmpl.data());
  if (fd < 0) return false;
  // A short write counts as failure, and fsync comes before the rename so that the new name isn't
  // given to data that has not been flushed. On failure the old hive file stays in place and the
  // temporary one is removed.
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = std::rename(tmpl.c_str(), file.c_str()) == 0;
  if (!ok) ::unlink(tmpl.c_str());
  return ok;
}

// Reads decimal, or hexadecimal after 0x, and refuses values above max.
std::optional<uint64_t> parse_number(std::string_view s, uint64_t max) {
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    base = 16;
  }
  uint64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v, base);
  // from_chars stops at the first character it can't use, so the end pointer must be checked too:
  // "12z" would otherwise pass as 12. A bare "0x" is too short to lose its prefix and is refused
  // here as well.
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size() || v > max) return std::nullopt;
  return v;
}

// The comparison is exact because parse_args has already put the type into upper case.
bool is_known_type(std::string_view t) {
  for (const char* k : {"REG_SZ", "REG_EXPAND_SZ", "REG_MULTI_SZ", "REG_DWORD", "REG_QWORD", "REG_BINARY", "REG_NONE"})
    if (t == k) return true;
  return false;
}

// The data column as the Windows tool prints it.
std::optional<std::string> display_data(const Value& v) {
  char buf[32];
  // Numbers are parsed again on output, since the hive file may hold them in decimal: a stored 10
  // is shown as 0xa. Text that isn't a number in range gives no result, which makes the whole
  // query fail.
  if (v.type == "REG_DWORD" || v.type == "REG_QWORD") {
    auto n = parse_number(v.data, v.type == "REG_DWORD" ? 0xFFFFFFFFull : UINT64_MAX);
    if (!n) return std::nullopt;
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(*n));
    return std::string(buf);
  }
  if (v.type == "REG_BINARY" || v.type == "REG_NONE") {
    std::string out;
    for (char c : v.data) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
  }
  return v.data;
}

void print_value(std::string& out, const Value& v, bool& bad) {
  auto data = display_data(v);
  if (!data) {
    bad = true;
    return;
  }
  out += "    " + (v.name.empty() ? std::string("(Default)") : v.name) + "    " + v.type + "    " + *data + "\r\n";
}

struct Args {
  std::string op;
  std::string root;
  std::string path;
  // Unset means the command addresses the key itself, an empty string its default value, and other
  // text a named value.
  std::optional<std::string> value;  // "" with /ve
  std::string type = "REG_SZ";
  std::string data;
  bool force = false;
};

int fail(const char* text) {
  std::cerr << text << "\r\n";
  return 1;
}

std::optional<Args> parse_args(int argc, char** argv) {
  if (argc < 3) return std::nullopt;
  Args a;
  for (char c : std::string_view(argv[1])) a.op += fold(c);
  std::string_view key = argv[2];
  size_t slash = key.find('\\');
  a.root = std::string(key.substr(0, slash));
  if (slash != std::string_view::npos) {
    std::string_view p = key.substr(slash + 1);
    while (!p.empty() && p.back() == '\\') p.remove_suffix(1);
    a.path = std::string(p);
  }
  for (int i = 3; i < argc; ++i) {
    std::string opt;
    for (char c : std::string_view(argv[i])) opt += fold(c);
    // Takes the following argument and advances the loop index, so an option's operand isn't read
    // as an option itself.
    auto next = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (opt == "/v") {
      auto v = next();
      // Either /v or /ve may appear, and only once; an empty name after /v is refused because the
      // empty string is reserved for /ve.
      if (!v || v->empty() || a.value) return std::nullopt;
      a.value = *v;
    } else if (opt == "/ve") {
      if (a.value) return std::nullopt;
      a.value = std::string();
    } else if (opt == "/t") {
      auto v = next();
      if (!v) return std::nullopt;
      a.type.clear();
      for (char c : *v) a.type += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    } else if (opt == "/d") {
      auto v = next();
      if (!v) return std::nullopt;
      a.data = *v;
    } else if (opt == "/f") {
      a.force = true;
    } else {
      return std::nullopt;
    }
  }
  return a;
}

// Query takes no lock: a writer replaces the file by rename, so an open here gets either the old
// file or the new one, not a half-written one.
int query(const Args& a, const Hive& hive) {
  auto keys = load(hive.file);
  if (!keys) return fail(kAccessDenied);
  bool exists = false;
  // A key exists if it has a section or if a section lies below it, so [A\B\C] alone makes A\B a
  // valid key.
  for (const auto& k : *keys) exists = exists || is_at_or_below(k.path, a.path);
  if (!exists) return fail(kNotFound);
  std::string full = hive.long_name + (a.path.empty() ? "" : "\\" + a.path);
  std::string out = "\r\n" + full + "\r\n";
  bool bad = false;
  if (a.value) {
    const Value* found = nullptr;
    for (const auto& k : *keys)
      if (iequals(k.path, a.path))
        for (const auto& v : k.values)
          if (iequals(v.name, *a.value)) found = &v;
    if (found) {
      print_value(out, *found, bad);
    } else if (a.value->empty()) {
      // A missing default value is reported with a placeholder and success, unlike a missing named
      // value.
      out += "    (Default)    REG_SZ    (value not set)\r\n";
    } else {
      return fail(kNotFound);
    }
    out += "\r\n";
  } else {
    for (const auto& k : *keys)
      if (iequals(k.path, a.path))
        for (const auto& v : k.values) print_value(out, v, bad);
    out += "\r\n";
    std::vector<std::string> children;
    for (const auto& k : *keys) {
      if (!is_at_or_below(k.path, a.path) || iequals(k.path, a.path)) continue;
      // Skips the queried path and its backslash, then keeps one component. For Software, 9
      // characters are dropped from Software\Foo\Bar, leaving Foo\Bar and the child Foo. Several
      // sections below Foo still list it once.
      std::string_view below = std::string_view(k.path).substr(a.path.empty() ? 0 : a.path.size() + 1);
      std::string child = std::string(below.substr(0, below.find('\\')));
      if (std::none_of(children.begin(), children.end(), [&](const std::string& c) { return iequals(c, child); }))
        children.push_back(child);
    }
    for (const auto& c : children) out += full + "\\" + c + "\r\n";
  }
  // One unreadable number discards the whole reply, so callers don't see partial output.
  if (bad) return fail("ERROR: Invalid value data in the registry file.");
  std::cout << out;
  return 0;
}

// Writers hold an exclusive lock on the hive's folder, so two runs never lose each
// other's changes; the file is replaced whole by rename.
class FolderLock {
 public:
  // Waits until another holder releases the lock. The folder is locked rather than the file
  // because each save puts a new file under the name, and a lock on the old one would not stop the
  // next writer.
  explicit FolderLock(const fs::path& dir) : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

int modify(const Args& a, const Hive& hive) {
  std::error_code ec;
  fs::path dir = hive.file.parent_path();
  if (dir.empty()) dir = ".";
  if (!fs::exists(dir, ec)) {
    fs::create_directories(dir, ec);
    if (ec) return fail(kAccessDenied);
    ::chmod(dir.c_str(), 0700);
  }
  // The lock must be taken before load and kept until after save; reading earlier could write back
  // a list that lacks another run's change. The object lives until the function returns.
  FolderLock lock(dir);
  if (!lock.held()) return fail(kAccessDenied);
  auto keys = load(hive.file);
  if (!keys) return fail(kAccessDenied);

  if (a.op == "add") {
    if (a.path.empty() || !is_known_type(a.type)) return fail(kInvalidSyntax);
    // Load splits at the first equals sign and reads "@" as the default value, so such names would
    // not survive being saved and loaded.
    if (a.value && (a.value->find('=') != std::string::npos || *a.value == "@")) return fail(kInvalidSyntax);
    if (a.data.find('\n') != std::string::npos || a.data.find('\r') != std::string::npos) return fail(kInvalidSyntax);
    Value nv{a.value.value_or(""), a.type, a.data};
    if (a.type == "REG_DWORD" || a.type == "REG_QWORD") {
      // Numbers are stored in one form: /d 16 becomes 0x10, and missing data becomes 0x0.
      auto n = parse_number(a.data.empty() ? "0" : a.data, a.type == "REG_DWORD" ? 0xFFFFFFFFull : UINT64_MAX);
      if (!n) return fail(kInvalidSyntax);
      char buf[32];
      std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(*n));
      nv.data = buf;
    }
    auto it = std::find_if(keys->begin(), keys->end(), [&](const Key& k) { return iequals(k.path, a.path); });
    if (it == keys->end()) {
      keys->push_back(Key{a.path, {}});
      // push_back may move the elements, so the iterator is taken anew.
      it = keys->end() - 1;
    }
    // Without /v or /ve, add only makes sure the key exists.
    if (a.value) {
      auto v =
          std::find_if(it->values.begin(), it->values.end(), [&](const Value& x) { return iequals(x.name, *a.value); });
      if (v != it->values.end()) {
        // The Windows tool would ask before overwriting; without a console there is no one to ask.
        if (!a.force) return fail("ERROR: The value exists; use /f to overwrite it.");
        *v = nv;
      } else {
        it->values.push_back(nv);
      }
    }
  } else {  // delete
    if (a.path.empty()) return fail(kInvalidSyntax);
    if (!a.force) return fail("ERROR: Deleting without /f needs a confirmation that cannot be given here.");
    bool exists = false;
    for (const auto& k : *keys) exists = exists || is_at_or_below(k.path, a.path);
    if (!exists) return fail(kNotFound);
    if (a.value) {
      bool removed = false;
      for (auto& k : *keys) {
        if (!iequals(k.path, a.path)) continue;
        auto before = k.values.size();
        std::erase_if(k.values, [&](const Value& x) { return iequals(x.name, *a.value); });
        removed = removed || k.values.size() != before;
      }
      // A key that exists only through its subkeys passes the check above but has no values to
      // remove, so it ends here.
      if (!removed) return fail(kNotFound);
    } else {
      // Deleting a key takes its whole subtree with it.
      std::erase_if(*keys, [&](const Key& k) { return is_at_or_below(k.path, a.path); });
    }
  }
  if (!save(hive.file, *keys)) return fail(kAccessDenied);
  std::cout << "The operation completed successfully.\r\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto args = parse_args(argc, argv);
  // Operations are checked here, so modify can treat whatever isn't add as delete.
  if (!args || (args->op != "query" && args->op != "add" && args->op != "delete")) {
    std::cerr << kInvalidSyntax << "\r\nType \"REG /?\" for usage.\r\n";
    return 1;
  }
  auto hive = hive_of(args->root);
  if (!hive) return fail("ERROR: Invalid key name.");
  return args->op == "query" ? query(*args, *hive) : modify(*args, *hive);
}
