// What keeps the installer from running, said where a user sees it: a run that cannot show its
// window or make its folders has no screen to say so on, so it says so on stderr as well as in
// the log. Main thread.
#pragma once

#include <optional>
#include <string>

namespace launchweave {

class Logger;

// Why no temporary folder can be made under $TMPDIR (or /tmp): a relative, missing, over-long
// or unwritable path. nullopt when the folder looks usable.
std::optional<std::string> TempFolderProblem();

// Why no window can be shown: no display named, or the one named cannot be opened.
std::string WindowProblem();

// "QuillmapInstall: <text>" on stderr, and the text at ERROR level in the log when there is one.
void ReportStartupProblem(Logger* logger, const std::string& text);

// For the roles that have no log of their own (the launcher, the replacer): says text on stderr
// and, at ERROR level, in a log of its own kept where the installer keeps its logs
// ($TMPDIR/Quillmap_log).
void ReportInKeptLog(const std::string& text);

// For a run that cannot start the installer at all: ReportInKeptLog, then a message box when
// there is a display. The launcher links no window library; the box loads one only then.
void ReportStartFailure(const std::string& text);

// Runs a program's entry; an exception that escapes it is reported on stderr and ends the run
// with 1.
int RunReportingEscapes(int (*entry)(int, char**), int argc, char** argv);

}  // namespace launchweave
