// The verbs of lw-publish. Each verb lives in a file of its own and registers itself at start-up,
// so that adding a verb touches no other verb.
#pragma once

#include <string>
#include <vector>

namespace launchweave::publish {

struct Verb {
  const char* name;
  const char* synopsis;  // "transform BASE.msi CHANGED.msi OUT.mst"
  const char* summary;   // one line
  // Arguments after the verb; returns the exit status (0 done, 1 failed, 2 usage).
  int (*run)(const std::vector<std::string>& args);
  // Prints the verb's own help (after the synopsis) to stdout.
  void (*help)();
};

// Called from a static initializer in the verb's file; returns true.
bool RegisterVerb(const Verb& verb);
const std::vector<Verb>& Verbs();

}  // namespace launchweave::publish
