// The install, removal and repair operations behind the msi.dll calls and lw-msiexec. Each runs
// on the calling thread, reports through the session and returns a Windows Installer code.
#pragma once

#include <cstdint>
#include <string>

#include "msi/platform_names.h"
#include "msi/session.h"

namespace launchweave::msi {

uint32_t InstallPackage(Session& session, const std::string& package_path,
                        const std::string& command_line);
uint32_t RemoveProduct(Session& session, const std::string& product_code);
// Reinstalls an installed product from its cached package with its recorded command line, plus
// command_line (ADDLOCAL=..., REMOVE=... change its features; REMOVE=ALL removes it).
uint32_t RepairProduct(Session& session, const std::string& product_code,
                       const std::string& command_line);

}  // namespace launchweave::msi
