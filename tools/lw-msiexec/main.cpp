// lw-msiexec: the Windows Installer command line on this machine's installer engine.
//   lw-msiexec /i PACKAGE [/qn] [/norestart] [/l*v LOG] [PROPERTY=value ...]
//   lw-msiexec /x {CODE} | /uninstall {CODE} | /f {CODE}  (same options)
//   lw-msiexec /? | /help | --help  prints the usage
// Exits with the engine's code (0, 1602, 1603, 1605, 1618, 1622, 1624, 1638, 1639, 3010, ...),
// as its low byte.
#include <cstdio>
#include <string>
#include <vector>

#include "msi/install_plan.h"
#include "msi/msi.h"
#include "platform/command_line.h"
#include "platform/text.h"

namespace msi = launchweave::msi;
using launchweave::platform::AsciiLower;

namespace {

// kNone is what Parse starts from and rejects at the end; kHelp ends parsing as soon as a help
// switch is seen, whatever follows it.
enum class Action { kNone, kInstall, kRemove, kRepair, kHelp };

// The usage in msiexec's layout, with what this engine does.
constexpr const char* kUsage =
    "lw-msiexec: Windows Installer packages on this machine\n"
    "\n"
    "lw-msiexec /Option <Required Parameter> [Optional Parameter]\n"
    "\n"
    "Install Options\n"
    "\t</package | /i> <Product.msi>\n"
    "\t\tInstalls or configures a product\n"
    "\t/i <ProductCode>\n"
    "\t\tReinstalls an installed product (with ADDLOCAL=, REMOVE=: changes its features)\n"
    "\t</uninstall | /x> <ProductCode>\n"
    "\t\tUninstalls the product\n"
    "Display Options\n"
    "\t/quiet\n"
    "\t\tQuiet mode, no user interaction\n"
    "\t/passive\n"
    "\t\tUnattended mode - progress bar only\n"
    "\t/q[n|b|r|f]\n"
    "\t\tSets user interface level\n"
    "\t\tn - No UI\n"
    "\t\tb - Basic UI\n"
    "\t\tr - Reduced UI\n"
    "\t\tf - Full UI (default)\n"
    "\t\tThis engine shows no dialogs: any level but n writes errors to stderr\n"
    "\t/help, /?\n"
    "\t\tHelp information\n"
    "Restart Options\n"
    "\t/norestart\n"
    "\t\tDo not restart after the installation is complete\n"
    "\t/promptrestart\n"
    "\t\tPrompts the user for restart if necessary\n"
    "\t/forcerestart\n"
    "\t\tAlways restart the computer after installation\n"
    "\t\tThis engine never restarts the machine: a needed restart is exit code 3010\n"
    "Logging Options\n"
    "\t/l[i|w|e|a|r|u|c|m|o|p|v|x|+|!|*] <LogFile>\n"
    "\t\ti - Status messages\n"
    "\t\tw - Nonfatal warnings\n"
    "\t\te - All error messages\n"
    "\t\ta - Start up of actions\n"
    "\t\tr - Action-specific records\n"
    "\t\tu - User requests\n"
    "\t\tc - Initial UI parameters\n"
    "\t\tm - Out-of-memory or fatal exit information\n"
    "\t\to - Out-of-disk-space messages\n"
    "\t\tp - Terminal properties\n"
    "\t\tv - Verbose output\n"
    "\t\tx - Extra debugging information\n"
    "\t\t+ - Append to existing log file\n"
    "\t\t! - Flush each line to the log\n"
    "\t\t* - Log all information, except for v and x options\n"
    "\t/log <LogFile>\n"
    "\t\tEquivalent of /l* <LogFile>\n"
    "Repair Options\n"
    "\t/f[p|e|c|m|s|o|d|a|u|v] <ProductCode>\n"
    "\t\tRepairs a product: every file, registry value and shortcut is reinstalled\n"
    "Setting Public Properties\n"
    "\t[PROPERTY=PropertyValue]\n"
    "\t\tTRANSFORMS=a.mst;b.mst applies transforms; ADDLOCAL=, REMOVE=, INSTALLLEVEL= choose\n"
    "\t\tfeatures; INSTALLDIR= and the other folder properties choose folders\n"
    "\n"
    "The state of this machine (files, registry, installed products) is under $LAUNCHWEAVE_ROOT\n"
    "when set. Exit status: the Windows Installer code's low byte (3010 arrives as 194).\n";

struct Options {
  // Only one of /i, /x, /uninstall, /package and /f may set this; a second one is a parse error.
  Action action = Action::kNone;
  std::string target;
  // Stays kUiDefault unless a /q, /quiet, /passive or /qb form appears; the last such switch wins.
  int ui_level = msi::kUiDefault;
  // Zero means no log is enabled; once any /l or /log switch is seen it is never zero, because
  // LogModeFromLetters falls back to every basic category.
  uint32_t log_mode = 0;
  uint32_t log_attributes = 0;
  std::string log_path;
  // Every PROPERTY=value argument, formatted by FormatPropertyAssignment and joined by single
  // spaces, in command-line order.
  std::string properties;
};

// Turns the letters after /l into a log-mode mask and ORs the + and ! letters into *attributes
// instead. Letters not listed, such as p, add nothing. Example: "*v" gives 0x0FFF |
// kLogModeVerbose; "+" alone leaves mode at zero, so the result is 0x0FFF with the append
// attribute set.
uint32_t LogModeFromLetters(const std::string& letters, uint32_t* attributes) {
  uint32_t mode = 0;
  for (char c : letters) {
    switch (c) {
      case '*':
        mode |= 0x0FFF;
        break;
      case 'm':
        mode |= 0x1;
        break;
      case 'e':
        mode |= 0x2;
        break;
      case 'w':
        mode |= 0x4;
        break;
      case 'u':
        mode |= 0x8;
        break;
      case 'i':
        mode |= 0x10;
        break;
      case 'o':
        mode |= 0x80;
        break;
      case 'a':
        mode |= 0x100;
        break;
      case 'r':
        mode |= 0x200;
        break;
      case 'c':
        mode |= 0x800;
        break;
      case 'v':
        mode |= msi::kLogModeVerbose;
        break;
      case 'x':
        mode |= 0x2000;
        break;
      case '+':
        *attributes |= msi::kLogAttributesAppend;
        break;
      case '!':
        *attributes |= msi::kLogAttributesFlushEachLine;
        break;
      default:
        break;
    }
  }
  // A bare /l, or one whose letters only set attributes, logs every category that * would.
  return mode == 0 ? 0x0FFF : mode;
}

// Takes the value of an option: attached ("/X{code}") or the next argument.
bool TakeValue(const std::vector<std::string>& args, size_t* i, size_t switch_length,
               std::string* value) {
  // For "/x{CODE}" with switch_length 2, the value is "{CODE}", taken from the original argument
  // so its case is kept; when the switch length is the whole argument, as for "/uninstall", the
  // next argument is used instead.
  if (args[*i].size() > switch_length) {
    *value = args[*i].substr(switch_length);
    return true;
  }
  // A switch at the end of the line with no attached value has nothing to take, and the caller
  // reports it.
  if (*i + 1 >= args.size()) return false;
  *value = args[++*i];
  return true;
}

// Walks the arguments once, filling *o; returns false with *error set on the first bad argument,
// and true at once on a help switch, without checking that an action was given.
bool Parse(const std::vector<std::string>& args, Options* o, std::string* error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string lower = AsciiLower(arg);
    // Both '/' and '-' introduce a switch, so "-i" works like "/i"; the comparisons below use the
    // lowercased text, making switches case-insensitive.
    bool is_switch = !arg.empty() && (arg[0] == '/' || arg[0] == '-');
    if (!is_switch) {
      size_t eq = arg.find('=');
      // A non-switch must be PROPERTY=value with a non-empty name; "=x" or a bare word is
      // rejected.
      if (eq == std::string::npos || eq == 0) {
        *error = "unexpected argument: " + arg;
        return false;
      }
      if (!o->properties.empty()) o->properties += " ";
      o->properties += msi::FormatPropertyAssignment(arg.substr(0, eq), arg.substr(eq + 1));
      continue;
    }
    std::string name = lower.substr(1);
    // "--help" lowercases to a name of "-help", so it is matched on the whole text rather than on
    // the name.
    if (name == "?" || name == "help" || name == "h" || lower == "--help") {
      o->action = Action::kHelp;
      return true;
    }
    // Captures i by reference, so when TakeValue consumes the following argument the loop skips
    // it.
    auto set_action = [&](Action action, size_t length) {
      if (o->action != Action::kNone) {
        *error = "more than one of /i, /x and /f";
        return false;
      }
      o->action = action;
      if (!TakeValue(args, &i, length, &o->target)) {
        *error = "missing value after " + arg;
        return false;
      }
      return true;
    };
    // Long forms take their value only from the next argument, because the length passed is the
    // whole switch.
    if (name == "uninstall") {
      if (!set_action(Action::kRemove, arg.size())) return false;
    } else if (name == "package") {
      if (!set_action(Action::kInstall, arg.size())) return false;
    } else if (name == "i" || name.rfind("i{", 0) == 0) {
      if (!set_action(Action::kInstall, 2)) return false;
    } else if (name == "x" || name.rfind("x{", 0) == 0) {
      if (!set_action(Action::kRemove, 2)) return false;
    } else if (name[0] == 'f' && name.find_first_not_of("fpoecdamusv") == std::string::npos) {
      if (!set_action(Action::kRepair, arg.size())) return false;
    } else if (name.rfind("f{", 0) == 0) {
      if (!set_action(Action::kRepair, 2)) return false;
    } else if (name == "qn" || name == "q" || name == "quiet" || name == "qn+" || name == "qn-") {
      o->ui_level = msi::kUiNone;
    } else if (name == "qb" || name == "qb!" || name == "passive" || name == "qb-" ||
               name == "qb+") {
      o->ui_level = msi::kUiBasic;
    } else if (name == "qr") {
      o->ui_level = msi::kUiReduced;
    } else if (name == "qf") {
      o->ui_level = msi::kUiFull;
    } else if (name == "norestart" || name == "promptrestart" || name == "forcerestart") {
      // This engine never restarts the machine; a needed restart is the exit code 3010.
    } else if (name[0] == 'l' || name == "log") {
      std::string letters = name == "log" ? "*" : name.substr(1);
      o->log_mode = LogModeFromLetters(letters, &o->log_attributes);
      // The log file is always the next argument; "/l*vlog.txt" would read "log.txt" as log
      // letters.
      if (i + 1 >= args.size()) {
        *error = "missing log file after " + arg;
        return false;
      }
      o->log_path = args[++i];
    } else {
      *error = "unknown option: " + arg;
      return false;
    }
  }
  if (o->action == Action::kNone) {
    *error = "one of /i, /x, /uninstall or /f is needed";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) try {
  std::vector<std::string> args(argv + 1, argv + argc);
  // One text holding the whole command line is split as Windows would.
  if (args.size() == 1 && args[0].find(' ') != std::string::npos && args[0][0] == '/') {
    // The program name is prefixed so SplitCommandLine sees a full command line, and the first
    // element is dropped again below.
    auto split = launchweave::platform::SplitCommandLine("lw-msiexec " + args[0]);
    args.assign(split.begin() + 1, split.end());
  }
  Options options;
  std::string error;
  if (!Parse(args, &options, &error)) {
    std::fprintf(stderr, "lw-msiexec: %s\n\n%s", error.c_str(), kUsage);
    // The status keeps only the low byte of the engine's code, as the usage text says.
    return static_cast<int>(msi::kInvalidCommandLine);
  }
  if (options.action == Action::kHelp) {
    // Asked-for help is not an error on Linux: stdout and status 0.
    std::fputs(kUsage, stdout);
    return 0;
  }
  // The UI level and log are set before any engine call so that they apply to the action that
  // follows.
  msi::MsiSetInternalUI(options.ui_level);
  if (options.log_mode != 0) {
    msi::MsiEnableLog(options.log_mode, options.log_path, options.log_attributes);
  }
  uint32_t result = msi::kSuccess;
  switch (options.action) {
    case Action::kInstall:
      // /i on an installed product's code is maintenance: a repair.
      if (!options.target.empty() && options.target[0] == '{') {
        // Passes the properties through, so ADDLOCAL= or REMOVE= can change the features of the
        // installed product.
        result = msi::MsiConfigureProductEx(options.target, msi::kInstallLevelDefault,
                                            msi::kInstallStateDefault, options.properties);
      } else {
        result = msi::MsiInstallProduct(options.target, options.properties);
      }
      break;
    case Action::kRemove:
      // Removal passes no properties; any given on the command line are parsed and then ignored.
      result = msi::MsiConfigureProduct(options.target, msi::kInstallLevelDefault,
                                        msi::kInstallStateAbsent);
      break;
    case Action::kRepair:
      // Repair uses only the product code; properties and repair letters play no part.
      result = msi::MsiReinstallProduct(options.target);
      break;
    case Action::kNone:
    case Action::kHelp:
      break;
  }
  // Without a log the user would see nothing of why.
  if (result == msi::kInstallLogFailure) {
    // options.log_path is printed as given, which is empty when no log switch was parsed.
    std::fprintf(stderr, "lw-msiexec: the log file %s cannot be opened (1622)\n",
                 options.log_path.c_str());
  }
  return static_cast<int>(result);
} catch (...) {
  // Any exception escaping main ends as a generic installer failure code rather than an
  // uncaught-exception abort.
  std::fprintf(stderr, "lw-msiexec: internal error\n");
  return static_cast<int>(msi::kInstallFailure);
}
