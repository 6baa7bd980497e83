// lw-publish: the publisher's kit. Each verb prepares one kind of file that the download host
// serves beside the packages; see `lw-publish --help`.
//
// Exit status: 0 when every file was handled, 1 when one failed, 2 for a usage error.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "verb.h"

namespace launchweave::publish {

std::vector<Verb>& MutableVerbs() {
  static std::vector<Verb> verbs;
  return verbs;
}

bool RegisterVerb(const Verb& verb) {
  MutableVerbs().push_back(verb);
  std::sort(MutableVerbs().begin(), MutableVerbs().end(),
            [](const Verb& a, const Verb& b) { return std::strcmp(a.name, b.name) < 0; });
  return true;
}

const std::vector<Verb>& Verbs() { return MutableVerbs(); }

}  // namespace launchweave::publish

namespace {

using launchweave::publish::Verbs;

void PrintUsage(FILE* out) {
  std::fprintf(out, "Usage: lw-publish VERB [ARGS...]\n       lw-publish --help [VERB]\n\n");
  std::fprintf(out, "Prepares the files a download host serves for the installer.\n\nVerbs:\n");
  for (const auto& verb : Verbs()) std::fprintf(out, "  %-12s %s\n", verb.name, verb.summary);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    PrintUsage(stderr);
    return 2;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    for (const auto& verb : Verbs()) {
      if (args.size() > 1 && args[1] == verb.name) {
        std::printf("Usage: lw-publish %s\n\n", verb.synopsis);
        verb.help();
        return 0;
      }
    }
    PrintUsage(stdout);
    return 0;
  }
  for (const auto& verb : Verbs()) {
    if (args[0] != verb.name) continue;
    std::vector<std::string> rest(args.begin() + 1, args.end());
    if (!rest.empty() && (rest[0] == "--help" || rest[0] == "-h")) {
      std::printf("Usage: lw-publish %s\n\n", verb.synopsis);
      verb.help();
      return 0;
    }
    return verb.run(rest);
  }
  std::fprintf(stderr, "lw-publish: unknown verb '%s'\n\n", args[0].c_str());
  PrintUsage(stderr);
  return 2;
}
