#include "support/problem_report.h"

#include <cstdio>

namespace launchweave {

void ReportProblem(Logger* logger, const std::string& text) {
  if (logger != nullptr) logger->Error("%s", text.c_str());
  std::fprintf(stderr, "QuillmapInstall: %s\n", text.c_str());
  std::fflush(stderr);
}

}  // namespace launchweave
