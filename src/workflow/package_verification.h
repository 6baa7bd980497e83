// Finding the folder on an installation medium under which the manifest's relative package
// paths lie: "verifyFileInSpecialDirectory" searches a folder tree on its own thread for a file
// whose full path contains the relative path, stores the base folder in "PackagePath" and calls
// the page back with 0 (found), 4 (not found) or 9 (cancelled); "cancelVerifyThread" stops every
// running search (one process-wide flag).
//
// Thread safety: registration and handlers on the UI thread; the search on its worker thread.
#pragma once

#include <cstdint>
#include <string>

#include "htmlui/operation.h"

namespace launchweave::workflow {

// The process-wide continue flag of the searches.
void AllowPackageSearch();
void CancelPackageSearch();
bool PackageSearchAllowed();

// Depth-first search of folder in the file system's enumeration order, as long as the continue
// flag stays set. A file matches when relative_path occurs in its full path (folder + "/" +
// names) and its name equals the last component of relative_path, both compared exactly. On a
// match *base is the full path without the first occurrence of relative_path. Folders that
// cannot be read are skipped; symbolic links to folders are not followed (a link cycle would
// never end).
bool FindPackageBase(const std::string& folder, const std::string& relative_path,
                     std::string* base);

// The worker's body after the flag was set: search, store "PackagePath", log, and return the
// value the page is called back with.
int32_t VerifyPackageFolder(htmlui::OperationContext& context, const std::string& folder,
                            const std::string& relative_path);

// "verifyFileInSpecialDirectory", "cancelVerifyThread".
htmlui::OperationTable PackageVerificationOperations();

}  // namespace launchweave::workflow
