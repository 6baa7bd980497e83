/*
 * Turns package tables and a property map into an InstallPlan without touching disk or registry.
 * BuildInstallPlan drives the main path. ResolveDirectories gives every Directory row a folder.
 * Components are checked and filtered by condition. Files are placed, with TargetLongName and
 * IsSafeName guarding their names. Registry rows then pass through FormatText, whose lookup reads
 * the resolved folders and file targets, and through ParseRegistryValue. The property-assignment
 * parser and formatter, CompareVersions and UpgradeMatches serve command-line and upgrade handling
 * beside that path. Failures come back as false with a message in *error.
 */
#include "platform/msi/install_plan.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>

#include "platform/state_root.h"
#include "platform/text.h"

namespace launchweave::platform::msi {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Appends '/' unless one is already there, so a formatted folder such as "[INSTALLDIR]bin" joins
// correctly. An empty path becomes "/".
std::string WithSeparator(const std::filesystem::path& folder) {
  std::string text = folder.string();
  if (text.empty() || text.back() != '/') text += '/';
  return text;
}

// A lexically normal path that stays inside root.
bool IsInside(const std::filesystem::path& path, const std::filesystem::path& root) {
  // Both paths are normalized so "a/../b" is judged by its result. A relative path that is empty
  // (no relation) or starts with ".." means the path lies outside root.
  auto normal = path.lexically_normal();
  auto base = root.lexically_normal();
  auto rel = normal.lexically_relative(base);
  return !rel.empty() && *rel.begin() != "..";
}

// Only these five names are standard folders, and the three ProgramFiles variants share one
// folder. Any other name yields nullopt so the caller falls back to properties and the parent
// chain.
std::optional<std::filesystem::path> StandardFolder(const std::string& name,
                                                    const StandardFolders& standard) {
  if (name == "ProgramFilesFolder" || name == "ProgramFiles64Folder" ||
      name == "ProgramFiles6432Folder") {
    return standard.program_files;
  }
  if (name == "CommonAppDataFolder") return standard.common_app_data;
  if (name == "DesktopFolder") return standard.desktop;
  return std::nullopt;
}

}  // namespace

// Scans left to right: it skips blanks, reads a name up to '=', then reads a value up to the next
// blank outside quotes. Each value is stored as soon as it completes, so entries parsed before an
// error remain in *out. Example: X="say ""hi""" gives X = say "hi".
bool ParsePropertyAssignments(std::string_view text, PropertyMap* out, std::string* error) {
  size_t i = 0;
  while (i < text.size()) {
    if (IsBlank(text[i])) {
      ++i;
      continue;
    }
    size_t eq = i;
    while (eq < text.size() && text[eq] != '=' && !IsBlank(text[eq])) ++eq;
    // Rejects a token with no '=' before the next blank or the end (such as "/qn"), and one whose
    // name is empty (such as "=1").
    if (eq >= text.size() || text[eq] != '=' || eq == i) {
      // Extends to the token's end only so the message quotes the whole offending token.
      size_t end = eq;
      while (end < text.size() && !IsBlank(text[end])) ++end;
      *error = "not a property assignment: " + std::string(text.substr(i, end - i));
      return false;
    }
    std::string name(text.substr(i, eq - i));
    std::string value;
    i = eq + 1;
    // A value is any mix of plain characters and quoted runs, up to a blank outside quotes.
    while (i < text.size() && !IsBlank(text[i])) {
      if (text[i] != '"') {
        value += text[i++];
        continue;
      }
      // Inside quotes, blanks are kept. A doubled quote adds one literal quote and the run
      // continues, while a single quote closes the run.
      ++i;
      bool closed = false;
      while (i < text.size()) {
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            value += '"';
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        value += text[i++];
      }
      // The text ended while a quoted run was still open.
      if (!closed) {
        *error = "unterminated quote in the value of " + name;
        return false;
      }
    }
    (*out)[name] = value;
  }
  return true;
}

std::string FormatPropertyAssignment(const std::string& name, const std::string& value) {
  // An empty value is also quoted, giving P="". Any blank or quote forces quoting, because
  // unquoted the parser would split the value at the blank or treat the quote as opening a run.
  bool plain = !value.empty() && std::none_of(value.begin(), value.end(),
                                              [](char c) { return IsBlank(c) || c == '"'; });
  if (plain) return name + "=" + value;
  std::string out = name + "=\"";
  for (char c : value) {
    // Doubles each quote, the form the parser's quoted run turns back into one quote.
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string TargetLongName(std::string_view value) {
  // find gives npos when there is no ':', and substr(0, npos) keeps the whole value. The short
  // name before '|' is dropped, so "S|Long" gives "Long" and a value without '|' is returned as
  // is.
  std::string_view target = value.substr(0, value.find(':'));
  size_t bar = target.find('|');
  return std::string(bar == std::string_view::npos ? target : target.substr(bar + 1));
}

bool IsSafeName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length 3 puts the NUL byte into the set. A plain C string literal would end
  // before it.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

StandardFolders DefaultStandardFolders() {
  return {ProgramFilesFolder(), CommonAppDataFolder(), DesktopFolder()};
}

bool ResolveDirectories(const std::vector<DirectoryRow>& rows, const PropertyMap& properties,
                        const StandardFolders& standard,
                        std::map<std::string, std::filesystem::path>* out, std::string* error) {
  std::map<std::string, const DirectoryRow*> by_key;
  // If a Directory key is repeated, the last row with that key wins.
  for (const auto& row : rows) by_key[row.directory] = &row;

  // Recursive resolver memoized through *out: a key already resolved returns at once, so shared
  // ancestors are resolved only once. depth counts parent hops. A cycle never reaches *out, so the
  // depth limit is what stops it. Example: rows A->B and B->A fail once depth passes 64.
  std::function<bool(const std::string&, int)> resolve = [&](const std::string& key, int depth) {
    if (out->count(key) != 0) return true;
    auto it = by_key.find(key);
    if (it == by_key.end()) {
      *error = "the Directory table has no row " + key;
      return false;
    }
    if (depth > 64) {
      *error = "the Directory table has a cycle at " + key;
      return false;
    }
    const DirectoryRow& row = *it->second;
    // A non-empty property named after the row takes precedence over everything else, including
    // standard folders and the parent chain.
    auto given = properties.find(key);
    if (given != properties.end() && !given->second.empty()) {
      std::filesystem::path folder(given->second);
      if (!folder.is_absolute()) {
        *error = "the folder " + key + "=" + given->second + " is not an absolute path";
        return false;
      }
      // Normalizing "/srv/./x/../q" gives "/srv/q". A trailing separator leaves an empty filename,
      // so "/srv/q/" is cut back to "/srv/q", while a bare root such as "/" is kept.
      folder = folder.lexically_normal();
      if (!folder.has_filename() && folder != folder.root_path()) folder = folder.parent_path();
      (*out)[key] = folder;
      return true;
    }
    // A standard folder ignores its parent row, so overriding TARGETDIR does not move a tree hung
    // below ProgramFilesFolder.
    if (auto folder = StandardFolder(key, standard)) {
      (*out)[key] = *folder;
      return true;
    }
    // A row with no parent, or with its own key as parent, is a root. Without a property it lands
    // in the program-files folder.
    bool root = row.parent.empty() || row.parent == key;
    if (root) {
      (*out)[key] = standard.program_files;
      return true;
    }
    // The parent must be resolved first, because the child's path is built from out->at(parent).
    if (!resolve(row.parent, depth + 1)) return false;
    std::string name = TargetLongName(row.default_dir);
    // DefaultDir "." makes the row an alias for its parent's folder.
    if (name == ".") {
      (*out)[key] = out->at(row.parent);
      return true;
    }
    // Names such as "..", "a/b" or an empty name are refused, so no row can climb out of its
    // parent.
    if (!IsSafeName(name)) {
      *error = "the folder name \"" + name + "\" of " + key + " would leave its parent folder";
      return false;
    }
    (*out)[key] = out->at(row.parent) / name;
    return true;
  };

  // Every row is resolved, not only those reachable from a root, so a broken row that nothing uses
  // still fails the call.
  for (const auto& row : rows) {
    if (!resolve(row.directory, 0)) return false;
  }
  return true;
}

// Copies text, replacing each bracketed token with its value. A '[' that starts no valid token is
// copied as is, and scanning resumes right after it.
std::string FormatText(std::string_view text, const FormatLookup& lookup) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '[') {
      out += text[i++];
      continue;
    }
    size_t close = text.find(']', i + 1);
    // "[\]]" escapes a closing bracket.
    if (close == i + 2 && text[i + 1] == '\\' && i + 3 < text.size() && text[i + 3] == ']') {
      close = i + 3;
    }
    // With no closing bracket the rest is copied verbatim, so "no [close" is unchanged.
    if (close == std::string_view::npos) {
      out += text.substr(i);
      break;
    }
    std::string_view token = text.substr(i + 1, close - i - 1);
    // An empty token ("[]") or one holding another '[' is not a token. Only the '[' is emitted, so
    // the inner "[B]" in "[A[B]" is still replaced.
    if (token.empty() || (token[0] != '\\' && token.find('[') != std::string_view::npos)) {
      out += text[i++];
      continue;
    }
    if (token[0] == '\\') {
      // Keeps only the character after the backslash. substr(1, 1) is empty when the token is just
      // a backslash.
      out += token.substr(1, 1);
    } else if (token == "~") {
      out += '\0';
    } else if (token[0] == '#' || token[0] == '!' || token[0] == '$') {
      // The prefix character selects the lookup kind and is stripped from the name. Plain names
      // use kind '\0'.
      out += lookup(token[0], token.substr(1));
    } else {
      out += lookup('\0', token);
    }
    i = close + 1;
  }
  return out;
}

// Tests prefixes in a fixed order: "#x", "#%" and "##" must come before the bare '#' number case,
// which would otherwise claim them. *out is reset first, so a reused RegistryData carries nothing
// over.
bool ParseRegistryValue(const std::optional<std::string>& formatted, RegistryData* out) {
  *out = {};
  // A null value means the row only names a key.
  if (!formatted) {
    out->key_only = true;
    return true;
  }
  const std::string& v = *formatted;
  if (v.size() >= 2 && v[0] == '#' && (v[1] == 'x' || v[1] == 'X')) {
    std::string hex = v.substr(2);
    // An odd digit count is padded on the left: "abc" becomes "0abc", giving bytes 0x0a and 0xbc.
    if (hex.size() % 2 != 0) hex.insert(hex.begin(), '0');
    out->type = kRegBinary;
    for (size_t i = 0; i < hex.size(); i += 2) {
      char* end = nullptr;
      std::string pair = hex.substr(i, 2);
      long byte = std::strtol(pair.c_str(), &end, 16);
      // strtol must consume both characters of each pair. This check is the only way the function
      // returns false.
      if (end != pair.c_str() + 2) return false;
      out->data.push_back(static_cast<uint8_t>(byte));
    }
    return true;
  }
  if (v.size() >= 2 && v[0] == '#' && v[1] == '%') {
    out->type = kRegExpandSz;
    out->data = RegStringData(v.substr(2));
    return true;
  }
  if (v.size() >= 2 && v[0] == '#' && v[1] == '#') {
    // Drops only the first '#', so "##1" stores the text "#1".
    out->data = RegStringData(v.substr(1));
    return true;
  }
  if (!v.empty() && v[0] == '#') {
    std::string number = v.substr(1);
    char* end = nullptr;
    // errno is cleared so that a range error from strtoll can be detected.
    errno = 0;
    long long n = number.empty() ? 0 : std::strtoll(number.c_str(), &end, 10);
    // Accepts the signed and unsigned 32-bit ranges together, so "#-1" becomes 0xFFFFFFFF through
    // the cast. "#99999999999" and "#1 choice" fall back to text without the '#'.
    if (!number.empty() && *end == '\0' && errno == 0 && n >= INT32_MIN && n <= UINT32_MAX) {
      out->type = kRegDword;
      out->data = RegDwordData(static_cast<uint32_t>(n));
    } else {
      out->data = RegStringData(number);
    }
    return true;
  }
  // Any NUL, as produced by "[~]", makes a multi-string. Empty pieces are dropped, so "en\0de\0"
  // gives {"en", "de"}.
  if (v.find('\0') != std::string::npos) {
    std::vector<std::string> parts;
    size_t start = 0;
    // Looping while start <= size collects the piece after the last NUL. A trailing NUL makes
    // start equal size, so that final pass adds nothing.
    while (start <= v.size()) {
      size_t nul = v.find('\0', start);
      if (nul == std::string::npos) nul = v.size();
      if (nul > start) parts.push_back(v.substr(start, nul - start));
      start = nul + 1;
    }
    out->type = kRegMultiSz;
    out->data = RegMultiStringData(parts);
    return true;
  }
  out->data = RegStringData(v);
  return true;
}

// Table roots 0 to 3 map directly, -1 chooses the machine or user hive by per_machine, and any
// other number is unknown.
std::optional<RegRoot> RegistryRoot(int root, bool per_machine) {
  switch (root) {
    case -1:
      return per_machine ? RegRoot::kLocalMachine : RegRoot::kCurrentUser;
    case 0:
      return RegRoot::kClassesRoot;
    case 1:
      return RegRoot::kCurrentUser;
    case 2:
      return RegRoot::kLocalMachine;
    case 3:
      return RegRoot::kUsers;
    default:
      return std::nullopt;
  }
}

int CompareVersions(std::string_view a, std::string_view b) {
  auto field = [](std::string_view& text) {
    long long value = ParseLeadingInteger(text.substr(0, text.find('.')));
    size_t dot = text.find('.');
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    return value;
  };
  for (int i = 0; i < 4; ++i) {
    long long x = field(a);
    long long y = field(b);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool UpgradeMatches(const UpgradeRow& row, const std::string& upgrade_code,
                    const std::string& version) {
  // Upgrade codes compare case-insensitively, so codes differing only in letter case match.
  if (!EqualsIgnoreCase(row.upgrade_code, upgrade_code)) return false;
  // Without its attribute bit a bound is exclusive: a maximum of 24.1.0 rejects 24.1.0 itself.
  bool min_inclusive = (row.attributes & 0x100) != 0;
  bool max_inclusive = (row.attributes & 0x200) != 0;
  // An empty bound leaves that side open.
  if (!row.version_min.empty()) {
    int c = CompareVersions(version, row.version_min);
    if (c < 0 || (c == 0 && !min_inclusive)) return false;
  }
  if (!row.version_max.empty()) {
    int c = CompareVersions(version, row.version_max);
    if (c > 0 || (c == 0 && !max_inclusive)) return false;
  }
  return true;
}

// Order matters. Folders must resolve before components check their folder, components must be
// indexed before files and registry rows refer to them, and file targets must exist before
// registry text is formatted. On failure *plan keeps whatever was filled in before the error.
bool BuildInstallPlan(const PackageTables& tables, const PropertyMap& properties,
                      const StandardFolders& standard, InstallPlan* plan, std::string* error) {
  *plan = {};
  if (!ResolveDirectories(tables.directories, properties, standard, &plan->directories, error)) {
    return false;
  }
  std::map<std::string, const ComponentRow*> components;
  for (const auto& c : tables.components) {
    if (plan->directories.count(c.directory) == 0) {
      *error = "component " + c.component + " names a missing folder " + c.directory;
      return false;
    }
    components[c.component] = &c;
    // Components without a condition are always planned. A condition that cannot be evaluated goes
    // to unevaluated and leaves the component planned; only a definite false skips it.
    if (c.condition.empty()) continue;
    auto holds = EvaluateCondition(c.condition, properties);
    if (!holds) {
      plan->unevaluated.push_back(c.component + ": " + c.condition);
    } else if (!*holds) {
      plan->skipped_components.push_back(c.component);
    }
  }
  auto skipped = [&](const std::string& component) {
    return std::find(plan->skipped_components.begin(), plan->skipped_components.end(), component) !=
           plan->skipped_components.end();
  };

  std::map<std::string, std::filesystem::path> file_paths;
  std::set<std::string> targets;
  for (const auto& f : tables.files) {
    auto c = components.find(f.component);
    if (c == components.end()) {
      *error = "file " + f.file + " names a missing component " + f.component;
      return false;
    }
    // Files of skipped components are dropped before the name and duplicate checks, so two
    // alternative components may share a target as long as one of them is skipped.
    if (skipped(f.component)) continue;
    std::string name = TargetLongName(f.file_name);
    if (!IsSafeName(name)) {
      *error = "the file name \"" + name + "\" of " + f.file + " would leave its folder";
      return false;
    }
    std::filesystem::path folder = plan->directories.at(c->second->directory);
    std::filesystem::path target = folder / name;
    // targets holds every planned path as text, so a second file landing on the same path fails.
    if (!IsInside(target, folder) || !targets.insert(target.string()).second) {
      *error = "file " + f.file + " has a bad or duplicate target " + target.string();
      return false;
    }
    if (f.size < 0) {
      *error = "file " + f.file + " has a negative size";
      return false;
    }
    plan->files.push_back({f.file, f.component, target, f.size, f.sequence});
    file_paths[f.file] = target;
    plan->total_bytes += f.size;
  }
  // stable_sort orders files by sequence and keeps table order for equal sequence numbers.
  std::stable_sort(
      plan->files.begin(), plan->files.end(),
      [](const PlannedFile& a, const PlannedFile& b) { return a.sequence < b.sequence; });

  PropertyMap formatting = properties;
  // Directory keys override same-named properties with their resolved folder plus a trailing '/',
  // so "[INSTALLDIR]" yields the folder ending in '/'.
  for (const auto& [key, folder] : plan->directories) formatting[key] = WithSeparator(folder);
  // '#' and '!' both give the full target path, and files of skipped components give "". '$' gives
  // the component's folder with '/', even for a skipped component, because components holds every
  // row. The lambda captures locals by reference and is used only within this call.
  FormatLookup lookup = [&](char kind, std::string_view name) -> std::string {
    std::string key(name);
    if (kind == '#' || kind == '!') {
      auto it = file_paths.find(key);
      return it == file_paths.end() ? std::string() : it->second.string();
    }
    if (kind == '$') {
      auto it = components.find(key);
      return it == components.end() ? std::string()
                                    : WithSeparator(plan->directories.at(it->second->directory));
    }
    auto it = formatting.find(key);
    return it == formatting.end() ? std::string() : it->second;
  };

  auto all_users = properties.find("ALLUSERS");
  // ALLUSERS counts as per-machine when it is set to anything other than empty or "0".
  bool per_machine =
      all_users != properties.end() && !all_users->second.empty() && all_users->second != "0";
  for (const auto& r : tables.registry) {
    auto c = components.find(r.component);
    if (c == components.end()) {
      *error = "registry row " + r.registry + " names a missing component " + r.component;
      return false;
    }
    if (skipped(r.component)) continue;
    auto root = RegistryRoot(r.root, per_machine);
    if (!root) {
      *error = "registry row " + r.registry + " has an unknown root";
      return false;
    }
    PlannedRegistryValue value;
    value.root = *root;
    // Component attribute bit 0x100 selects the 64-bit registry view.
    value.view = (c->second->attributes & 0x100) != 0 ? RegView::k64 : RegView::k32;
    value.key = FormatText(r.key, lookup);
    std::string name = r.name ? FormatText(*r.name, lookup) : std::string();
    std::optional<std::string> formatted;
    if (r.value) formatted = FormatText(*r.value, lookup);
    // ParseRegistryValue fails only on bad hex, hence the message.
    if (!ParseRegistryValue(formatted, &value.data)) {
      *error = "registry row " + r.registry + " has a bad binary value";
      return false;
    }
    if (value.data.key_only) {
      // "+", "-" and "*" rows only create the key (and mark it for removal).
      if (!(name.empty() || name == "+" || name == "-" || name == "*")) {
        *error = "registry row " + r.registry + " has a name but no value";
        return false;
      }
      // Such names are cleared, so the planned value carries an empty name.
      name.clear();
    }
    value.name = name;
    // Checked after formatting, so a key made only of unknown properties also counts as empty.
    if (value.key.empty()) {
      *error = "registry row " + r.registry + " has an empty key";
      return false;
    }
    plan->registry.push_back(std::move(value));
  }

  // install_location comes from the first match: a non-empty ARPINSTALLLOCATION property,
  // otherwise the resolved INSTALLDIR, INSTALLFOLDER or APPLICATIONFOLDER row, in that order. With
  // no match it stays empty. Only ARPINSTALLLOCATION is read as a property; the other keys already
  // reflect any property through ResolveDirectories.
  for (const char* key :
       {"ARPINSTALLLOCATION", "INSTALLDIR", "INSTALLFOLDER", "APPLICATIONFOLDER"}) {
    auto given = properties.find(key);
    if (std::string(key) == "ARPINSTALLLOCATION") {
      if (given != properties.end() && !given->second.empty()) {
        plan->install_location = given->second;
        break;
      }
      continue;
    }
    auto dir = plan->directories.find(key);
    if (dir != plan->directories.end()) {
      plan->install_location = dir->second;
      break;
    }
  }
  return true;
}

}  // namespace launchweave::platform::msi
