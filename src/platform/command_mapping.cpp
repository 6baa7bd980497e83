/*
 * Maps a Windows command line to what runs it here. The line is split with Windows rules. msiexec
 * becomes lw-msiexec with the same arguments, cmd with a later /c becomes /bin/sh -c with the raw
 * rest of the line, and anything else runs as split. InstallerExitCode recovers installer codes
 * from an 8-bit exit status.
 */
#include "platform/command_mapping.h"

#include "platform/command_line.h"
#include "platform/text.h"

namespace launchweave::platform {
namespace {

// "C:\Windows\system32\MSIEXEC.EXE" -> "msiexec"
std::string ProgramName(std::string_view program) {
  size_t slash = program.find_last_of("/\\");
  std::string name =
      AsciiLower(slash == std::string_view::npos ? program : program.substr(slash + 1));
  // The size > 4 check leaves a bare ".exe" as it is instead of emptying it.
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0) {
    name.resize(name.size() - 4);
  }
  return name;
}

// The text after cmd's "/c" switch, as cmd takes it: the rest of the line, verbatim.
bool CommandAfterSwitch(std::string_view line, std::string* rest) {
  size_t i = 0;
  int index = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    size_t start = i;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      // Quotes only keep blanks inside a token and are not removed, because the text after /c is
      // taken verbatim.
      if (line[i] == '"') quoted = !quoted;
      ++i;
    }
    std::string_view token = line.substr(start, i - start);
    if (token.empty()) break;
    // index++ > 0 skips the program token, so only a later /c counts; switches such as /S before
    // it are passed over.
    if (index++ > 0 && (token == "/c" || token == "/C")) {
      size_t from = i;
      while (from < line.size() && line[from] == ' ') ++from;
      *rest = std::string(line.substr(from));
      return true;
    }
  }
  return false;
}

}  // namespace

MappedCommand MapCommandLine(std::string_view command_line) {
  std::vector<std::string> args = SplitCommandLine(command_line);
  if (args.empty()) return {};
  std::string name = ProgramName(args[0]);
  if (name == "msiexec") {
    args[0] = "lw-msiexec";
    return {"lw-msiexec", args, true};
  }
  std::string rest;
  if (name == "cmd" && CommandAfterSwitch(command_line, &rest)) {
    // rest comes from the raw line rather than from args, so quotes and repeated blanks reach the
    // shell unchanged.
    return {"/bin/sh", {"/bin/sh", "-c", rest}};
  }
  return {args[0], args};
}

uint32_t InstallerExitCode(int exit_status) {
  // The codes lw-msiexec returns; their low bytes are all different.
  static constexpr uint32_t kCodes[] = {87,   1602, 1603, 1605, 1612, 1618, 1619,
                                        1620, 1622, 1624, 1638, 1639, 1641, 3010};
  for (uint32_t code : kCodes) {
    // For example, 1602 is 6*256 + 66, so status 66 gives back 1602; the first code whose low byte
    // matches wins.
    if (static_cast<uint32_t>(exit_status) == (code & 0xFF)) return code;
  }
  return static_cast<uint32_t>(exit_status);
}

}  // namespace launchweave::platform
