/*
 * Turns a package's tables and properties into an InstallPlan. Alongside it sit helpers for
 * parsing and quoting command-line properties, resolving the Directory table to absolute folders,
 * bracket-formatting text, parsing registry values and roots, and comparing versions.
 * BuildInstallPlan runs one PlanBuilder step per table in a fixed order, components first, because
 * every later step skips rows whose component is not installed. Files come next; their targets
 * feed [#file] lookups and advertised shortcuts. The first failing step stops the build with its
 * message in *error.
 */
#include "msi/install_plan.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>

#include "platform/state_root.h"
#include "platform/text.h"

namespace launchweave::msi {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string WithSeparator(const std::filesystem::path& folder) {
  std::string text = folder.string();
  // Folders reach formatted text with a trailing slash, so "[INSTALLDIR]bin" joins to ".../bin";
  // an empty path becomes "/".
  if (text.empty() || text.back() != '/') text += '/';
  return text;
}

// A lexically normal path that stays inside root.
bool IsInside(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto normal = path.lexically_normal();
  auto base = root.lexically_normal();
  auto rel = normal.lexically_relative(base);
  // An empty result means no relative path exists, and a leading ".." means the path climbs out:
  // "/a/b/../../c" against "/a" gives "../c" and fails.
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

// Pairs are separated by blanks, and a repeated name keeps its last value. Entries already in *out
// that the text does not name stay, and pairs parsed before an error also stay.
bool ParsePropertyAssignments(std::string_view text, PropertyMap* out, std::string* error) {
  size_t i = 0;
  while (i < text.size()) {
    if (IsBlank(text[i])) {
      ++i;
      continue;
    }
    size_t eq = i;
    while (eq < text.size() && text[eq] != '=' && !IsBlank(text[eq])) ++eq;
    // Fails for a word without '=', one starting with '=', or a blank before '=': "FOO", "=x" and
    // "A =1" are all refused.
    if (eq >= text.size() || text[eq] != '=' || eq == i) {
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
      ++i;
      bool closed = false;
      while (i < text.size()) {
        if (text[i] == '"') {
          // Inside quotes a doubled quote is a literal one, and runs join: A=x"y ""z""" gives x
          // followed by y "z".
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
  // Mirrors the parser: an empty value, or one with a blank or quote, is quoted with inner quotes
  // doubled, so A with a "b" becomes A="a ""b""" and parses back to the same value.
  bool plain = !value.empty() && std::none_of(value.begin(), value.end(),
                                              [](char c) { return IsBlank(c) || c == '"'; });
  if (plain) return name + "=" + value;
  std::string out = name + "=\"";
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string TargetLongName(std::string_view value) {
  // Keeps what precedes ':' and then what follows '|': "PROGRA~1|Program Files:src" gives "Program
  // Files"; without '|' the whole target part is kept.
  std::string_view target = value.substr(0, value.find(':'));
  size_t bar = target.find('|');
  return std::string(bar == std::string_view::npos ? target : target.substr(bar + 1));
}

bool IsSafeName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length 3 keeps the NUL in the set of refused characters.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// Each key resolves once and is remembered in *out. The order of choice is a non-empty property of
// the same name, then a standard folder, then ProgramFilesFolder (or "/") for a root row.
// Otherwise the folder is the parent's folder joined with DefaultDir's long name. named gets the
// keys whose folder came from their own name.
bool ResolveDirectories(const std::vector<DirectoryRow>& rows, const PropertyMap& properties,
                        const FolderMap& standard,
                        std::map<std::string, std::filesystem::path>* out, std::string* error,
                        std::set<std::string>* named) {
  if (named != nullptr) named->clear();
  std::map<std::string, const DirectoryRow*> by_key;
  for (const auto& row : rows) by_key[row.directory] = &row;

  std::function<bool(const std::string&, int)> resolve = [&](const std::string& key, int depth) {
    // An entry already in *out, from an earlier row or passed in by the caller, is used as it is.
    if (out->count(key) != 0) return true;
    auto it = by_key.find(key);
    if (it == by_key.end()) {
      *error = "the Directory table has no row " + key;
      return false;
    }
    // A parent chain deeper than 64 is reported as a cycle.
    if (depth > 64) {
      *error = "the Directory table has a cycle at " + key;
      return false;
    }
    const DirectoryRow& row = *it->second;
    auto given = properties.find(key);
    // A property set to an empty string does not count, so the table's own layout applies.
    if (given != properties.end() && !given->second.empty()) {
      std::filesystem::path folder = FolderPath(given->second);
      if (!folder.is_absolute()) {
        *error = "the folder " + key + "=" + given->second + " is not an absolute path";
        return false;
      }
      folder = folder.lexically_normal();
      // "/opt/q/" normalizes with an empty filename; dropping it makes the key equal "/opt/q",
      // while "/" is kept as it is.
      if (!folder.has_filename() && folder != folder.root_path()) folder = folder.parent_path();
      (*out)[key] = folder;
      return true;
    }
    auto known = standard.find(key);
    if (known != standard.end()) {
      (*out)[key] = known->second;
      return true;
    }
    bool root = row.parent.empty() || row.parent == key;
    if (root) {
      auto program_files = standard.find("ProgramFilesFolder");
      (*out)[key] =
          program_files != standard.end() ? program_files->second : std::filesystem::path("/");
      return true;
    }
    if (!resolve(row.parent, depth + 1)) return false;
    std::string name = TargetLongName(row.default_dir);
    // "." as the long name puts the key in its parent's folder and does not add it to named.
    if (name == ".") {
      (*out)[key] = out->at(row.parent);
      return true;
    }
    if (!IsSafeName(name)) {
      *error = "the folder name \"" + name + "\" of " + key + " would leave its parent folder";
      return false;
    }
    (*out)[key] = out->at(row.parent) / name;
    if (named != nullptr) named->insert(key);
    return true;
  };

  for (const auto& row : rows) {
    if (!resolve(row.directory, 0)) return false;
  }
  return true;
}

// Copies text while replacing each bracketed token: [\x] gives x, [~] a NUL, [#f], [!f] and [$c] a
// lookup of that kind, and anything else a lookup of kind '\0'. An unclosed bracket copies the
// rest unchanged.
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
    if (close == std::string_view::npos) {
      out += text.substr(i);
      break;
    }
    std::string_view token = text.substr(i + 1, close - i - 1);
    // "[]" or a token holding '[' copies only the '[' and scans on, so in "[a[b]" the inner "[b]"
    // is still replaced.
    if (token.empty() || (token[0] != '\\' && token.find('[') != std::string_view::npos)) {
      out += text[i++];
      continue;
    }
    if (token[0] == '\\') {
      // Only one escaped character is kept, so "[\ab]" yields "a".
      out += token.substr(1, 1);
    } else if (token == "~") {
      out += '\0';
    } else if (token[0] == '#' || token[0] == '!' || token[0] == '$') {
      out += lookup(token[0], token.substr(1));
    } else {
      out += lookup('\0', token);
    }
    i = close + 1;
  }
  return out;
}

// Decodes the Registry value forms. nullopt means the key only; "#x" gives hex bytes and "#%" an
// expandable string. "##" gives a string starting with '#', and "#n" a DWORD when the number fits.
// A value holding a NUL becomes a multi-string; anything else is a plain string.
bool ParseRegistryValue(const std::optional<std::string>& formatted, RegistryData* out) {
  *out = {};
  if (!formatted) {
    out->key_only = true;
    return true;
  }
  const std::string& v = *formatted;
  if (v.size() >= 2 && v[0] == '#' && (v[1] == 'x' || v[1] == 'X')) {
    std::string hex = v.substr(2);
    // An odd count gets a leading zero, so "#xABC" gives the bytes 0A and BC.
    if (hex.size() % 2 != 0) hex.insert(hex.begin(), '0');
    out->type = kRegBinary;
    for (size_t i = 0; i < hex.size(); i += 2) {
      char* end = nullptr;
      std::string pair = hex.substr(i, 2);
      long byte = std::strtol(pair.c_str(), &end, 16);
      // A pair that strtol does not consume entirely, such as "zz", fails the row.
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
    // substr(1) keeps one '#', so "##x" stores the string "#x".
    out->data = RegStringData(v.substr(1));
    return true;
  }
  if (!v.empty() && v[0] == '#') {
    std::string number = v.substr(1);
    char* end = nullptr;
    errno = 0;
    long long n = number.empty() ? 0 : std::strtoll(number.c_str(), &end, 10);
    // "#-1" is stored as 0xFFFFFFFF. "#4294967296" is too large and "#12abc" has trailing text, so
    // both become strings without the '#'; "#" alone becomes an empty string.
    if (!number.empty() && *end == '\0' && errno == 0 && n >= INT32_MIN && n <= UINT32_MAX) {
      out->type = kRegDword;
      out->data = RegDwordData(static_cast<uint32_t>(n));
    } else {
      out->data = RegStringData(number);
    }
    return true;
  }
  if (v.find('\0') != std::string::npos) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= v.size()) {
      size_t nul = v.find('\0', start);
      if (nul == std::string::npos) nul = v.size();
      // Empty parts are dropped, so NULs at either end (as from [~]) or doubled NULs add no empty
      // strings.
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

std::optional<RegRoot> RegistryRoot(int root, bool per_machine) {
  switch (root) {
    // Roots -1 and 4 follow the install: HKLM when per machine, HKCU when per user; numbers
    // outside -1..4 give nullopt and fail the row.
    case -1:
    case 4:  // what wixl writes for HKMU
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

// Compares the first four dot-separated fields as numbers, so "1.10" is above "1.9", and anything
// past the fourth field is ignored.
int CompareVersions(std::string_view a, std::string_view b) {
  // Consumes one field and leaves text holding whatever follows its dot.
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
  if (!EqualsIgnoreCase(row.upgrade_code, upgrade_code)) return false;
  // Bits 0x100 and 0x200 make the minimum and the maximum inclusive. Without them a version equal
  // to a bound falls outside, and an empty bound sets no limit.
  bool min_inclusive = (row.attributes & 0x100) != 0;
  bool max_inclusive = (row.attributes & 0x200) != 0;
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

bool IsPerMachine(const PropertyMap& properties) {
  auto all_users = properties.find("ALLUSERS");
  // ALLUSERS unset, empty or "0" means per user. "2" means per machine unless MSIINSTALLPERUSER is
  // "1", and any other value means per machine.
  if (all_users == properties.end() || all_users->second.empty() || all_users->second == "0") {
    return false;
  }
  if (all_users->second == "2") {
    auto per_user = properties.find("MSIINSTALLPERUSER");
    return per_user == properties.end() || per_user->second != "1";
  }
  return true;
}

FormatLookup PropertyLookup(const PropertyMap& properties,
                            const std::map<std::string, std::filesystem::path>& directories) {
  // Captures both maps by reference, so they must outlive the returned function. Only plain tokens
  // resolve, and a Directory key wins over a property of the same name.
  return [&properties, &directories](char kind, std::string_view name) -> std::string {
    if (kind != '\0') return {};
    std::string key(name);
    auto dir = directories.find(key);
    if (dir != directories.end()) return WithSeparator(dir->second);
    auto it = properties.find(key);
    return it == properties.end() ? std::string() : it->second;
  };
}

// Backslashes become slashes; the path is not normalized here.
std::filesystem::path FolderPath(std::string_view value) {
  std::string text(value);
  std::replace(text.begin(), text.end(), '\\', '/');
  return std::filesystem::path(text);
}

bool IsFileVersion(std::string_view version) {
  // A version must start with a digit and hold only digits and dots: "1.2" passes, while ".1" and
  // "1.2a" do not.
  if (version.empty() || !std::isdigit(static_cast<unsigned char>(version[0]))) return false;
  return std::all_of(version.begin(), version.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) || c == '.';
  });
}

namespace {

// Whether a file that a later component ships replaces the one already planned for the same
// target: a versioned file beats an unversioned one, a higher version a lower one (equal
// versions keep the first), and of two unversioned files the later wins, as it would overwrite
// a file nobody has changed since.
bool Replaces(const std::string& later, const std::string& earlier) {
  // Two versioned files compare through CompareVersions, so "2.0" beats "1.9" but not another
  // "2.0".
  bool later_versioned = IsFileVersion(later);
  bool earlier_versioned = IsFileVersion(earlier);
  if (later_versioned && earlier_versioned) return CompareVersions(later, earlier) > 0;
  if (later_versioned != earlier_versioned) return later_versioned;
  return true;
}

// A RemoveFile pattern: one name, with * and ? allowed.
bool IsSafePattern(std::string_view pattern) {
  // ".." anywhere is refused too, so even "a..b" fails.
  return IsSafeName(pattern) && pattern.find("..") == std::string_view::npos;
}

// The steps of BuildInstallPlan, one per table, and what they share: the components chosen, the
// files' targets (shortcuts and formatted text name them) and the formatting of text.
class PlanBuilder {
 public:
  PlanBuilder(const PackageTables& tables, const PropertyMap& properties,
              const std::map<std::string, std::filesystem::path>& directories,
              const FolderMap& standard, InstallPlan* plan, std::string* error);

  bool Components(const std::set<std::string>& selected, bool all_components);
  bool Files();
  bool Registry();
  bool Shortcuts();
  bool CreateFolders();
  bool Removals();
  bool IniEntries();
  bool Environment();
  void InstallLocation();

 private:
  // The component a row names; nullptr with *error_ when there is none.
  const ComponentRow* ComponentOf(const std::string& key, const std::string& row,
                                  const char* table);
  // A folder named by a Directory key or by a property holding a path.
  std::optional<std::filesystem::path> FolderOf(const std::string& name) const;
  std::string Lookup(char kind, std::string_view name) const;

  // References to the caller's inputs, held only while BuildInstallPlan runs.
  const PackageTables& tables_;
  const PropertyMap& properties_;
  const std::map<std::string, std::filesystem::path>& directories_;
  const FolderMap& standard_;
  InstallPlan* plan_;
  std::string* error_;
  // Every Component row, installed or not, so rows of a skipped component are recognized rather
  // than reported as missing.
  std::map<std::string, const ComponentRow*> components_;
  // Components that were selected and whose condition held; every later step skips rows of the
  // others.
  std::set<std::string> installed_;
  // File key to target, filled by Files and read by [#file], [!file] and advertised shortcuts, so
  // Files must run before those steps.
  std::map<std::string, std::filesystem::path> file_paths_;
  // The properties plus every folder with a trailing slash, used for plain tokens and by FolderOf.
  PropertyMap formatting_;
  // Captures this, so it works only while this builder lives where it was constructed.
  FormatLookup lookup_;
};

PlanBuilder::PlanBuilder(const PackageTables& tables, const PropertyMap& properties,
                         const std::map<std::string, std::filesystem::path>& directories,
                         const FolderMap& standard, InstallPlan* plan, std::string* error)
    : tables_(tables),
      properties_(properties),
      directories_(directories),
      standard_(standard),
      plan_(plan),
      error_(error),
      formatting_(properties),
      lookup_([this](char kind, std::string_view name) { return Lookup(kind, name); }) {
  // emplace lets a property keep its name over a standard folder, while resolved Directory folders
  // overwrite both, matching what ResolveDirectories chose.
  for (const auto& [key, folder] : standard) formatting_.emplace(key, WithSeparator(folder));
  for (const auto& [key, folder] : directories) formatting_[key] = WithSeparator(folder);
}

const ComponentRow* PlanBuilder::ComponentOf(const std::string& key, const std::string& row,
                                             const char* table) {
  auto c = components_.find(key);
  if (c == components_.end()) {
    *error_ = std::string(table) + " row " + row + " names a missing component " + key;
    return nullptr;
  }
  return c->second;
}

// A Directory key comes first; otherwise the named property must hold an absolute path, which is
// normalized with its trailing slash dropped. Unset, empty and relative values give nullopt.
std::optional<std::filesystem::path> PlanBuilder::FolderOf(const std::string& name) const {
  auto dir = directories_.find(name);
  if (dir != directories_.end()) return dir->second;
  auto it = formatting_.find(name);
  if (it == formatting_.end() || it->second.empty()) return std::nullopt;
  std::filesystem::path path = FolderPath(it->second).lexically_normal();
  if (!path.is_absolute()) return std::nullopt;
  if (!path.has_filename() && path != path.root_path()) path = path.parent_path();
  return path;
}

// [#f] and [!f] both give the file's target, or "" for a file that is not planned. [$c] gives the
// component's folder with a slash, but only when the component is installed.
std::string PlanBuilder::Lookup(char kind, std::string_view name) const {
  std::string key(name);
  if (kind == '#' || kind == '!') {
    auto it = file_paths_.find(key);
    return it == file_paths_.end() ? std::string() : it->second.string();
  }
  if (kind == '$') {
    auto it = components_.find(key);
    // at() cannot fail here, because Components refused any component whose folder is missing.
    return it == components_.end() || installed_.count(key) == 0
               ? std::string()
               : WithSeparator(directories_.at(it->second->directory));
  }
  auto it = formatting_.find(key);
  return it == formatting_.end() ? std::string() : it->second;
}

// The components to install: those selected whose conditions hold.
bool PlanBuilder::Components(const std::set<std::string>& selected, bool all_components) {
  // Every component's folder must resolve, even when the component is not selected, because this
  // check precedes the selection test.
  for (const auto& c : tables_.components) {
    if (directories_.count(c.directory) == 0) {
      *error_ = "component " + c.component + " names a missing folder " + c.directory;
      return false;
    }
    components_[c.component] = &c;
    // all_components, for a package without features, ignores selected.
    if (!all_components && selected.count(c.component) == 0) continue;
    if (!c.condition.empty()) {
      auto holds = EvaluateCondition(c.condition, properties_);
      if (!holds) {
        *error_ =
            "the condition of component " + c.component + " cannot be evaluated: " + c.condition;
        return false;
      }
      if (!*holds) {
        // A false condition records the component as skipped and is not an error.
        plan_->skipped_components.push_back(c.component);
        continue;
      }
    }
    installed_.insert(c.component);
    plan_->components.push_back(
        {c.component, c.component_id, directories_.at(c.directory), c.attributes});
  }
  return true;
}

// Files by sequence; where several go to one target, the file-versioning rules choose.
bool PlanBuilder::Files() {
  std::map<std::string, std::array<uint32_t, 4>> hashes;
  for (const auto& h : tables_.file_hashes) {
    hashes[h.file] = {h.parts[0], h.parts[1], h.parts[2], h.parts[3]};
  }
  std::vector<const FileRow*> files;
  for (const auto& f : tables_.files) files.push_back(&f);
  // stable_sort keeps the table order for equal sequences, which then decides which file arrives
  // first at a shared target.
  std::stable_sort(files.begin(), files.end(),
                   [](const FileRow* a, const FileRow* b) { return a->sequence < b->sequence; });
  std::map<std::string, size_t> by_target;
  std::map<std::string, std::vector<std::string>> owners;
  for (const FileRow* f : files) {
    // Each file row's component must exist even when that component is not installed.
    const ComponentRow* c = ComponentOf(f->component, f->file, "file");
    if (c == nullptr) return false;
    if (installed_.count(f->component) == 0) continue;
    std::string name = TargetLongName(f->file_name);
    if (!IsSafeName(name)) {
      *error_ = "the file name \"" + name + "\" of " + f->file + " would leave its folder";
      return false;
    }
    std::filesystem::path folder = directories_.at(c->directory);
    std::filesystem::path target = folder / name;
    // A second check after IsSafeName, on the joined and normalized path.
    if (!IsInside(target, folder)) {
      *error_ = "file " + f->file + " has a bad target " + target.string();
      return false;
    }
    if (f->size < 0) {
      *error_ = "file " + f->file + " has a negative size";
      return false;
    }
    // Recorded before the versioning choice, so [#file] resolves to the shared target even for a
    // file that loses it.
    file_paths_[f->file] = target;
    // A version that is not digits and dots is stored as "", so the file counts as unversioned in
    // Replaces.
    PlannedFile planned{f->file,     f->component,
                        target,      f->size,
                        f->sequence, IsFileVersion(f->version) ? f->version : std::string(),
                        std::nullopt};
    auto hash = hashes.find(f->file);
    if (hash != hashes.end()) planned.hash = hash->second;
    auto& owner_list = owners[target.string()];
    if (std::find(owner_list.begin(), owner_list.end(), f->component) == owner_list.end()) {
      owner_list.push_back(f->component);
    }
    auto existing = by_target.find(target.string());
    if (existing == by_target.end()) {
      by_target[target.string()] = plan_->files.size();
      // total_bytes counts one file per target; a replacement adds the size difference, so 100
      // bytes replaced by 150 adds 50.
      plan_->total_bytes += f->size;
      plan_->files.push_back(std::move(planned));
      continue;
    }
    PlannedFile& earlier = plan_->files[existing->second];
    // An unversioned file planned first is replaced by a later "2.0" file for the same target, and
    // a further "2.0" does not replace that.
    if (Replaces(planned.version, earlier.version)) {
      plan_->total_bytes += planned.size - earlier.size;
      earlier = std::move(planned);
    }
  }
  for (const auto& [target, list] : owners) {
    // Targets claimed by more than one distinct component, in target order; two files of one
    // component going to one target are not listed.
    if (list.size() > 1) plan_->shared_targets.push_back({target, list});
  }
  return true;
}

bool PlanBuilder::Registry() {
  bool per_machine = IsPerMachine(properties_);
  for (const auto& r : tables_.registry) {
    const ComponentRow* c = ComponentOf(r.component, r.registry, "registry");
    if (c == nullptr) return false;
    if (installed_.count(r.component) == 0) continue;
    auto root = RegistryRoot(r.root, per_machine);
    if (!root) {
      *error_ = "registry row " + r.registry + " has an unknown root";
      return false;
    }
    PlannedRegistryValue value;
    value.component = r.component;
    value.root = *root;
    // Bit 0x100 of the component's attributes picks the 64-bit view; every other component uses
    // the 32-bit view.
    value.view = (c->attributes & 0x100) != 0 ? RegView::k64 : RegView::k32;
    value.key = FormatText(r.key, lookup_);
    // Key, name and value are formatted with the builder's lookup, so they may use [#file],
    // [$component] and folder keys.
    std::string name = r.name ? FormatText(*r.name, lookup_) : std::string();
    std::optional<std::string> formatted;
    if (r.value) formatted = FormatText(*r.value, lookup_);
    // Only a hex value can fail to parse, hence the message.
    if (!ParseRegistryValue(formatted, &value.data)) {
      *error_ = "registry row " + r.registry + " has a bad binary value";
      return false;
    }
    // A row without a value only creates its key; its special names are cleared, so the planned
    // name is empty.
    if (value.data.key_only) {
      // "+", "-" and "*" rows only create the key (and mark it for removal).
      if (!(name.empty() || name == "+" || name == "-" || name == "*")) {
        *error_ = "registry row " + r.registry + " has a name but no value";
        return false;
      }
      name.clear();
    }
    value.name = name;
    if (value.key.empty()) {
      *error_ = "registry row " + r.registry + " has an empty key";
      return false;
    }
    plan_->registry.push_back(std::move(value));
  }
  return true;
}

bool PlanBuilder::Shortcuts() {
  std::set<std::string> features;
  for (const auto& f : tables_.features) features.insert(f.feature);
  for (const auto& s : tables_.shortcuts) {
    const ComponentRow* c = ComponentOf(s.component, s.shortcut, "shortcut");
    if (c == nullptr) return false;
    if (installed_.count(s.component) == 0) continue;
    auto folder = directories_.find(s.directory);
    if (folder == directories_.end()) {
      *error_ = "shortcut " + s.shortcut + " names a missing folder " + s.directory;
      return false;
    }
    std::string name = TargetLongName(s.name);
    if (!IsSafeName(name)) {
      *error_ = "the shortcut name \"" + name + "\" of " + s.shortcut + " would leave its folder";
      return false;
    }
    PlannedShortcut planned;
    planned.component = s.component;
    // The shortcut becomes "<folder>/<name>.desktop".
    planned.path = folder->second / (name + ".desktop");
    planned.name = name;
    // A Target naming a feature marks an advertised shortcut; any other Target is formatted text
    // turned into a slash path.
    if (features.count(s.target) != 0) {
      // Advertised: the shortcut starts the component's key file.
      auto key_file = file_paths_.find(c->key_path);
      // When the key path is not a planned file, the component's folder with a trailing slash is
      // the target.
      planned.target = key_file != file_paths_.end() ? key_file->second.string()
                                                     : WithSeparator(directories_.at(c->directory));
    } else {
      planned.target = FolderPath(FormatText(s.target, lookup_)).string();
    }
    planned.arguments = FormatText(s.arguments, lookup_);
    planned.description = s.description;
    planned.icon = s.icon;
    if (!s.working_directory.empty()) {
      // A working directory that resolves to nothing leaves the field unset without an error.
      if (auto wd = FolderOf(s.working_directory)) planned.working_directory = wd->string();
    }
    plan_->shortcuts.push_back(std::move(planned));
  }
  return true;
}

bool PlanBuilder::CreateFolders() {
  for (const auto& f : tables_.create_folders) {
    if (ComponentOf(f.component, f.directory, "create folder") == nullptr) return false;
    if (installed_.count(f.component) == 0) continue;
    auto folder = directories_.find(f.directory);
    if (folder == directories_.end()) {
      *error_ = "create folder row names a missing folder " + f.directory;
      return false;
    }
    plan_->create_folders.push_back({f.component, folder->second});
  }
  return true;
}

bool PlanBuilder::Removals() {
  for (const auto& r : tables_.remove_files) {
    if (ComponentOf(r.component, r.key, "remove file") == nullptr) return false;
    if (installed_.count(r.component) == 0) continue;
    auto folder = FolderOf(r.directory_property);
    if (!folder) continue;  // a folder property that is not set removes nothing
    // Bits 1 and 2 of install_mode fill the two flags after the pattern, and a mode of 3 sets
    // both.
    PlannedRemoval removal{r.component, *folder, std::nullopt, (r.install_mode & 1) != 0,
                           (r.install_mode & 2) != 0};
    // Without a file name the pattern stays nullopt.
    if (r.file_name) {
      std::string pattern = TargetLongName(*r.file_name);
      if (!IsSafePattern(pattern)) {
        *error_ = "the file name \"" + pattern + "\" of remove file row " + r.key +
                  " would leave its folder";
        return false;
      }
      removal.pattern = pattern;
    }
    plan_->removals.push_back(std::move(removal));
  }
  return true;
}

bool PlanBuilder::IniEntries() {
  for (const auto& i : tables_.ini_files) {
    if (ComponentOf(i.component, i.key, "ini file") == nullptr) return false;
    if (installed_.count(i.component) == 0) continue;
    std::optional<std::filesystem::path> folder;
    // An empty folder property means WindowsFolder; if the standard map lacks it, the row fails.
    if (i.directory_property.empty()) {
      auto windows = standard_.find("WindowsFolder");
      if (windows != standard_.end()) folder = windows->second;
    } else {
      folder = FolderOf(i.directory_property);
    }
    std::string name = TargetLongName(i.file_name);
    if (!folder || !IsSafeName(name)) {
      *error_ = "the .ini file of row " + i.key + " has no valid folder or name";
      return false;
    }
    // Section, key and value are formatted; the file name is not.
    plan_->ini_entries.push_back({i.component, *folder / name, FormatText(i.section, lookup_),
                                  FormatText(i.entry, lookup_), FormatText(i.value, lookup_),
                                  i.action});
  }
  return true;
}

bool PlanBuilder::Environment() {
  for (const auto& e : tables_.environment) {
    if (ComponentOf(e.component, e.key, "environment") == nullptr) return false;
    if (installed_.count(e.component) == 0) continue;
    PlannedEnvironment env;
    env.component = e.component;
    size_t i = 0;
    bool prefixed = false;
    // Prefix characters are read until the first other character: "=-*PATH" is set, taken back on
    // removal, marked system and named PATH.
    for (; i < e.name.size() && std::string_view("=+-!*").find(e.name[i]) != std::string::npos;
         ++i) {
      switch (e.name[i]) {
        case '=':
          prefixed = true;
          break;
        case '+':
          env.create_only = true;
          prefixed = true;
          break;
        case '-':
          env.remove_on_removal = true;
          prefixed = true;
          break;
        case '!':
          env.remove_on_install = true;
          prefixed = true;
          break;
        default:
          // '*' only marks the variable system and is no action prefix, so "*PATH" is also set on
          // install and taken back on removal.
          env.system = true;
          break;
      }
    }
    // Rows with '+' or '!' are not plainly set; their own flags decide what happens.
    env.set = !env.create_only && !env.remove_on_install;
    // Without an action prefix the variable is set on install and taken away on removal.
    if (!prefixed) env.remove_on_removal = true;
    env.name = e.name.substr(i);
    // An empty name after the prefixes, or one containing '=', fails the row.
    if (env.name.empty() || env.name.find('=') != std::string::npos) {
      *error_ = "environment row " + e.key + " has a bad name";
      return false;
    }
    // A NUL from [~] survives formatting for ApplyEnvironment to split; an absent value gives "".
    env.value = e.value ? FormatText(*e.value, lookup_) : std::string();
    plan_->environment.push_back(std::move(env));
  }
  return true;
}

// Where the Uninstall entry says the product is: ARPINSTALLLOCATION, else the first of the usual
// folder keys the package has.
void PlanBuilder::InstallLocation() {
  // ARPINSTALLLOCATION counts only as a non-empty property. The others count only as resolved
  // Directory keys, and the first one found wins; with none, install_location keeps its reset
  // value.
  for (const char* key :
       {"ARPINSTALLLOCATION", "INSTALLDIR", "INSTALLFOLDER", "APPLICATIONFOLDER", "TARGETDIR"}) {
    auto given = properties_.find(key);
    if (std::string(key) == "ARPINSTALLLOCATION") {
      if (given != properties_.end() && !given->second.empty()) {
        plan_->install_location = FolderPath(given->second);
        break;
      }
      continue;
    }
    auto dir = directories_.find(key);
    if (dir != directories_.end()) {
      plan_->install_location = dir->second;
      break;
    }
  }
}

}  // namespace

bool BuildInstallPlan(const PackageTables& tables, const PropertyMap& properties,
                      const std::map<std::string, std::filesystem::path>& directories,
                      const FolderMap& standard, const std::set<std::string>& selected,
                      bool all_components, InstallPlan* plan, std::string* error) {
  *plan = {};
  // The plan keeps every resolved folder, not only those used by installed components.
  plan->directories = directories;
  PlanBuilder builder(tables, properties, directories, standard, plan, error);
  // The order matters: Components fills components_ and installed_ for every later step, and Files
  // fills file_paths_ before any formatting. After a failure the later steps do not run, and the
  // plan holds only what earlier steps added.
  if (!builder.Components(selected, all_components) || !builder.Files() || !builder.Registry() ||
      !builder.Shortcuts() || !builder.CreateFolders() || !builder.Removals() ||
      !builder.IniEntries() || !builder.Environment()) {
    return false;
  }
  // Runs only after every step succeeds and cannot fail.
  builder.InstallLocation();
  return true;
}

}  // namespace launchweave::msi
