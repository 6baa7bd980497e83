#include "msi/desktop_entry.h"

#include <string_view>
#include <vector>

#include "platform/command_line.h"

namespace launchweave::msi {
namespace {

// A string value: backslash and line breaks escaped.
std::string Value(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  if (!out.empty() && out[0] == ' ') out = "\\s" + out.substr(1);
  return out;
}

// One Exec argument: quoted when it holds a reserved character, with ", `, $ and \ escaped
// inside the quotes; % doubled, as it starts a field code.
std::string ExecArgument(std::string_view argument) {
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string escaped;
  bool quote = argument.empty();
  for (char c : argument) {
    if (kReserved.find(c) != std::string_view::npos) quote = true;
    if (c == '"' || c == '`' || c == '$' || c == '\\') escaped += '\\';
    if (c == '%') escaped += '%';
    escaped += c;
  }
  if (!quote) return escaped;
  return "\"" + escaped + "\"";
}

}  // namespace

std::string DesktopEntryText(const DesktopEntry& entry) {
  std::string text = "[Desktop Entry]\n";
  bool folder = !entry.target.empty() && entry.target.back() == '/';
  text += folder ? "Type=Link\n" : "Type=Application\n";
  text += "Name=" + Value(entry.name) + "\n";
  if (!entry.comment.empty()) text += "Comment=" + Value(entry.comment) + "\n";
  if (folder) {
    text += "URL=file://" + Value(entry.target) + "\n";
  } else {
    std::string exec = ExecArgument(entry.target);
    if (!entry.arguments.empty()) {
      std::vector<std::string> args = SplitCommandLine("x " + entry.arguments);
      // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict) on " " + temporary.
      for (size_t i = 1; i < args.size(); ++i) {
        exec += ' ';
        exec += ExecArgument(args[i]);
      }
    }
    // The general escapes apply on top of the quoting rules.
    text += "Exec=" + Value(exec) + "\n";
    if (!entry.working_directory.empty()) {
      text += "Path=" + Value(entry.working_directory) + "\n";
    }
    text += "Terminal=false\n";
  }
  if (!entry.icon.empty()) text += "Icon=" + Value(entry.icon) + "\n";
  return text;
}

}  // namespace launchweave::msi
