// lwreg: reads and writes the installer's registry hive from the command line, in the manner of
// reg.exe, so that package installers, tests and people can use it.
//
//   lwreg query KEY [/v NAME | /ve] [/reg:32|/reg:64]
//   lwreg add KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/reg:32|/reg:64] [/f]
//   lwreg delete KEY [/v NAME | /ve] [/reg:32|/reg:64] [/f]
//   lwreg export KEY [FILE] [/reg:32|/reg:64]
//
// Exit code 0 on success, 1 on any failure (with a message on standard error).

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/little_endian.h"
#include "platform/registry_hive.h"
#include "platform/state_root.h"
#include "platform/text.h"
#include "support/registry.h"

namespace {

using launchweave::platform::RegistryHive;
using launchweave::platform::RegRoot;
using launchweave::platform::RegValue;
using launchweave::platform::RegView;
namespace pf = launchweave::platform;

// Printed for --help, and appended to parse errors and to unknown-verb errors.
constexpr char kUsage[] =
    "Usage:\n"
    "  lwreg query KEY [/v NAME | /ve] [/reg:32|/reg:64]\n"
    "  lwreg add KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/reg:32|/reg:64] [/f]\n"
    "  lwreg delete KEY [/v NAME | /ve] [/reg:32|/reg:64] [/f]\n"
    "  lwreg export KEY [FILE] [/reg:32|/reg:64]\n"
    "\n"
    "KEY is ROOT\\path with ROOT one of HKLM, HKCU, HKCR, HKU, HKCC, HKDD (or their long names).\n"
    "TYPE is REG_SZ (default), REG_EXPAND_SZ, REG_MULTI_SZ (items separated by \\0), REG_DWORD,\n"
    "REG_QWORD (decimal or 0x hexadecimal), REG_BINARY (hexadecimal digits) or REG_NONE.\n"
    "The hive is the one of the state root: $LAUNCHWEAVE_ROOT when set.\n";

// Parsed command line. A value_name that is absent makes the verb act on the key itself: add
// creates the key, delete removes it and query lists it. A value_name that is present but empty
// names the default value.
struct Options {
  std::string verb;
  std::string key;
  std::optional<std::string> value_name;  // "" for the default value (/ve)
  std::string type = "REG_SZ";
  std::string data;
  std::string file;
  RegView view = RegView::k64;
};

// Always returns 1, so callers can write return Fail(...) to report and exit in one step.
int Fail(const std::string& message) {
  std::cerr << "lwreg: " << message << "\n";
  return 1;
}

// Renders value data for query output. DWORD and QWORD become lowercase hex with 0x (bytes 2A 00
// 00 00 give 0x2a), multi-strings are joined with a literal \0, and any other type becomes
// uppercase hex pairs with no separators.
std::string FormatData(const RegValue& value) {
  switch (value.type) {
    case pf::kRegDword:
    case pf::kRegQword: {
      const unsigned long long number =
          pf::ReadLittleEndian(value.data.data(), std::min<size_t>(value.data.size(), 8));
      char text[32];
      std::snprintf(text, sizeof text, "0x%llx", number);
      return text;
    }
    case pf::kRegMultiSz: {
      std::string out;
      for (const auto& s : pf::RegDataAsMultiString(value.data)) {
        // Uses the same two-character \0 separator that EncodeData splits on, so query output can
        // be fed back to add.
        if (!out.empty()) out += "\\0";
        out += s;
      }
      return out;
    }
    case pf::kRegSz:
    case pf::kRegExpandSz:
      return pf::RegDataAsString(value.data);
    default: {
      std::string out;
      char byte[3];
      for (uint8_t b : value.data) {
        std::snprintf(byte, sizeof byte, "%02X", b);
        out += byte;
      }
      return out;
    }
  }
}

// Turns /d text into the stored bytes for the type, or nullopt when the text does not fit the
// type. REG_SZ, REG_EXPAND_SZ and any other type fall to the string case.
std::optional<std::vector<uint8_t>> EncodeData(uint32_t type, const std::string& data) {
  switch (type) {
    case pf::kRegDword:
    case pf::kRegQword: {
      if (data.empty()) return std::nullopt;
      char* end = nullptr;
      errno = 0;
      // Base 0 accepts decimal, 0x hex and leading-0 octal, so "0x10" gives 16 and "010" gives 8.
      unsigned long long number = std::strtoull(data.c_str(), &end, 0);
      // Trailing text such as "12abc" is rejected. A leading '-' is rejected because strtoull
      // would otherwise wrap "-1" to the largest value.
      if (errno != 0 || *end != '\0' || data[0] == '-') return std::nullopt;
      if (type == pf::kRegDword) {
        // A DWORD must fit in 32 bits, so "0x100000000" is refused.
        if (number > 0xFFFFFFFFULL) return std::nullopt;
        return pf::RegDwordData(static_cast<uint32_t>(number));
      }
      return pf::RegQwordData(number);
    }
    case pf::kRegMultiSz: {
      std::vector<std::string> items;
      size_t start = 0;
      // Splits on the two characters \0 and drops empty items: "a\0\0b" gives {"a","b"} and empty
      // data gives no items. start jumps two past each separator, and past the end to stop.
      while (start <= data.size()) {
        size_t end = data.find("\\0", start);
        if (end == std::string::npos) end = data.size();
        if (end > start) items.push_back(data.substr(start, end - start));
        start = end + 2;
      }
      return pf::RegMultiStringData(items);
    }
    case pf::kRegBinary:
    case pf::kRegNone: {
      // Each pair of hex digits is one byte, so "0aFF" gives {0x0a, 0xff}. An odd length or a
      // non-hex pair rejects the data.
      if (data.size() % 2 != 0) return std::nullopt;
      std::vector<uint8_t> bytes;
      for (size_t i = 0; i < data.size(); i += 2) {
        char* end = nullptr;
        std::string pair = data.substr(i, 2);
        long b = std::strtol(pair.c_str(), &end, 16);
        if (*end != '\0') return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(b));
      }
      return bytes;
    }
    default:
      return pf::RegStringData(data);
  }
}

std::string DisplayName(const std::string& name) { return name.empty() ? "(Default)" : name; }

// Prints one key's values and then the full names of its direct subkeys, after a blank line.
// Unlike ExportKey it does not descend into the subkeys.
void PrintKey(RegistryHive& hive, RegRoot root, const std::string& path, RegView view,
              const std::string& shown) {
  std::cout << shown << "\n";
  std::vector<RegValue> values;
  hive.EnumValues(root, path, view, &values);
  for (const auto& value : values) {
    std::cout << "    " << DisplayName(value.name) << "    " << pf::RegTypeName(value.type)
              << "    " << FormatData(value) << "\n";
  }
  std::vector<std::string> subkeys;
  hive.EnumSubkeys(root, path, view, &subkeys);
  if (!subkeys.empty()) std::cout << "\n";
  for (const auto& subkey : subkeys) std::cout << shown << "\\" << subkey << "\n";
}

// Escapes backslashes and double quotes for a .reg quoted string: a"b\c becomes a\"b\\c.
std::string RegFileString(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// Writes the key as a .reg section, then each subkey depth-first. REG_SZ is written as a quoted
// string, the default value as @, and DWORD 42 as dword:0000002a. REG_BINARY is written as hex:
// and any other type as hex(N): with N in hex, for example hex(2): for REG_EXPAND_SZ.
void ExportKey(RegistryHive& hive, RegRoot root, const std::string& path, RegView view,
               const std::string& shown, std::ostream& out) {
  out << "\n[" << shown << "]\n";
  std::vector<RegValue> values;
  hive.EnumValues(root, path, view, &values);
  for (const auto& value : values) {
    std::string name = value.name.empty() ? "@" : "\"" + RegFileString(value.name) + "\"";
    if (value.type == pf::kRegSz) {
      out << name << "=\"" << RegFileString(pf::RegDataAsString(value.data)) << "\"\n";
    } else if (value.type == pf::kRegDword && value.data.size() == 4) {
      char text[16];
      const uint32_t number = pf::ReadLittleEndian<uint32_t>(value.data.data());
      std::snprintf(text, sizeof text, "%08x", number);
      out << name << "=dword:" << text << "\n";
    } else {
      char prefix[16];
      std::snprintf(prefix, sizeof prefix, "hex(%x):", value.type);
      out << name << "=" << (value.type == pf::kRegBinary ? std::string("hex:") : prefix);
      for (size_t i = 0; i < value.data.size(); ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02x", value.data[i]);
        out << (i ? "," : "") << byte;
      }
      out << "\n";
    }
  }
  std::vector<std::string> subkeys;
  hive.EnumSubkeys(root, path, view, &subkeys);
  for (const auto& subkey : subkeys) {
    // At a root the path is empty, so the child path takes no leading backslash.
    std::string child = path.empty() ? subkey : path + "\\" + subkey;
    ExportKey(hive, root, child, view, shown + "\\" + subkey, out);
  }
}

// argv[1] is the verb, lowercased, and argv[2] is the key as typed. Switches are matched
// case-insensitively, and a later /v or /ve replaces an earlier one. A bare argument is accepted
// only for export, and only once, as the output file.
std::optional<Options> Parse(int argc, char** argv, std::string* error) {
  Options options;
  if (argc < 3) {
    *error = "expected a verb and a key";
    return std::nullopt;
  }
  options.verb = pf::AsciiLower(argv[1]);
  options.key = argv[2];
  for (int i = 3; i < argc; ++i) {
    std::string arg = argv[i];
    std::string lower = pf::AsciiLower(arg);
    // Consumes the next argument by advancing i, so it is never parsed as a switch itself: "/d /f"
    // sets the data to "/f".
    auto next = [&](const char* what) -> std::optional<std::string> {
      if (i + 1 >= argc) {
        *error = std::string(what) + " needs a value";
        return std::nullopt;
      }
      return std::string(argv[++i]);
    };
    if (lower == "/v") {
      auto v = next("/v");
      if (!v) return std::nullopt;
      options.value_name = *v;
    } else if (lower == "/ve") {
      options.value_name = "";
    } else if (lower == "/t") {
      auto v = next("/t");
      if (!v) return std::nullopt;
      options.type = *v;
    } else if (lower == "/d") {
      auto v = next("/d");
      if (!v) return std::nullopt;
      options.data = *v;
    } else if (lower == "/reg:32") {
      options.view = RegView::k32;
    } else if (lower == "/reg:64") {
      options.view = RegView::k64;
    } else if (lower == "/f") {
      // Never prompts: accepted for compatibility with scripts written for reg.exe.
    } else if (options.verb == "export" && options.file.empty()) {  // a path may start with "/"
      options.file = arg;
    } else {
      *error = "unknown option " + arg;
      return std::nullopt;
    }
  }
  return options;
}

int Run(int argc, char** argv) {
  // Help is checked before Parse because Parse needs at least a verb and a key.
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "/?") == 0 ||
                    std::strcmp(argv[1], "-h") == 0)) {
    std::cout << kUsage;
    return 0;
  }
  std::string error;
  auto options = Parse(argc, argv, &error);
  if (!options) return Fail(error + "\n" + kUsage);
  auto parsed = launchweave::registry::ParsePath(options->key);
  if (!parsed.root) return Fail("unknown root in key " + options->key);
  std::string hive_error;
  auto hive = RegistryHive::Default(&hive_error);
  if (!hive) return Fail(hive_error.empty() ? "cannot open the registry hive" : hive_error);
  RegRoot root = *parsed.root;
  // A key with no backslash, such as HKLM, names the root itself, so path is empty whatever
  // ParsePath put in key_path.
  std::string path = options->key.find('\\') == std::string::npos ? "" : parsed.key_path;
  // shown is built from RegRootName and path rather than from the typed key, and every message and
  // printed line uses it.
  std::string shown = std::string(pf::RegRootName(root)) + (path.empty() ? "" : "\\" + path);

  if (options->verb == "query") {
    // The key is checked first, so a missing key and a missing value get different messages.
    if (hive->KeyExists(root, path, options->view) != pf::kErrorSuccess) {
      return Fail("the key " + shown + " was not found");
    }
    if (options->value_name) {
      RegValue value;
      if (hive->QueryValue(root, path, options->view, *options->value_name, &value) !=
          pf::kErrorSuccess) {
        return Fail("the value " + DisplayName(*options->value_name) + " was not found in " +
                    shown);
      }
      std::cout << shown << "\n    " << DisplayName(value.name) << "    "
                << pf::RegTypeName(value.type) << "    " << FormatData(value) << "\n";
      return 0;
    }
    PrintKey(*hive, root, path, options->view, shown);
    return 0;
  }
  if (options->verb == "add") {
    // Without /v or /ve, add only creates the key, and /t and /d are ignored.
    if (!options->value_name) {
      return hive->CreateKey(root, path, options->view) == pf::kErrorSuccess
                 ? 0
                 : Fail("cannot create " + shown);
    }
    auto type = pf::RegTypeFromName(options->type);
    if (!type) return Fail("unknown type " + options->type);
    auto data = EncodeData(*type, options->data);
    if (!data) return Fail("data \"" + options->data + "\" is not valid for " + options->type);
    long rc = hive->SetValue(root, path, options->view, *options->value_name, *type, *data);
    if (rc != pf::kErrorSuccess) return Fail("cannot write to " + shown);
    return 0;
  }
  if (options->verb == "delete") {
    // The result of DeleteKey or DeleteValue is mapped to messages; an access-denied result is
    // reported as the key having subkeys.
    long rc = options->value_name
                  ? hive->DeleteValue(root, path, options->view, *options->value_name)
                  : hive->DeleteKey(root, path, options->view);
    if (rc == pf::kErrorFileNotFound) return Fail("not found: " + shown);
    if (rc == pf::kErrorAccessDenied) return Fail("the key " + shown + " has subkeys");
    if (rc != pf::kErrorSuccess) return Fail("cannot delete from " + shown);
    return 0;
  }
  if (options->verb == "export") {
    if (hive->KeyExists(root, path, options->view) != pf::kErrorSuccess) {
      return Fail("the key " + shown + " was not found");
    }
    // The export is built in memory and then written in one go, to stdout or to the file.
    std::ostringstream text;
    text << "Windows Registry Editor Version 5.00\n";
    ExportKey(*hive, root, path, options->view, shown, text);
    if (options->file.empty()) {
      std::cout << text.str();
      return 0;
    }
    // Binary mode keeps the "\n" line endings exactly as they were written.
    std::ofstream out(options->file, std::ios::binary);
    out << text.str();
    // good() is false both when the file could not be opened and when the write failed.
    return out.good() ? 0 : Fail("cannot write " + options->file);
  }
  return Fail("unknown verb " + options->verb + "\n" + kUsage);
}

}  // namespace

int main(int argc, char** argv) {
  // Any std::exception escaping Run, such as std::bad_alloc, is reported and turned into exit code
  // 1.
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}
