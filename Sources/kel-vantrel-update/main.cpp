// kel-vantrel-update: installs a signed release of the app (see UpdateInstaller.h).
#include "Updates/AppManifest.h"
#include "kel-vantrel-update/UpdateInstaller.h"

#include <csignal>

// The test build installs into a private root compiled in here; the installed program into "/".
#ifndef VANTREL_UPDATE_ROOT
#define VANTREL_UPDATE_ROOT ""
#endif

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    vantrel::UpdateInstaller::Paths paths;
    paths.root = VANTREL_UPDATE_ROOT;
    paths.arch = vantrel::AppManifest::debianArch();
    return vantrel::UpdateInstaller::main(paths, std::vector<std::string>(argv, argv + argc));
}
