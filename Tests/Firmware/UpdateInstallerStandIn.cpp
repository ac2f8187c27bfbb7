// vantrel-update-installer-private --root DIR --record FILE PACKAGE MANIFEST SIGNATURE
//
// The root-side update installer as the self-update's tests start it in pkexec's place: the real
// installer (UpdateInstaller) on a private root of the test's own, after writing the three
// arguments pkexec would have passed on, one a line, to FILE.
#include "Updates/AppManifest.h"
#include "kel-vantrel-update/UpdateInstaller.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    if (args.size() != 8 || args[1] != "--root" || args[3] != "--record") {
        std::fprintf(stderr, "usage: %s --root DIR --record FILE PACKAGE MANIFEST SIGNATURE\n", argv[0]);
        return 2;
    }
    {
        std::ofstream record(args[4], std::ios::app);
        for (std::size_t i = 5; i < args.size(); ++i)
            record << args[i] << '\n';
    }
    vantrel::UpdateInstaller::Paths paths;
    paths.root = args[2];
    paths.arch = vantrel::AppManifest::debianArch();
    return vantrel::UpdateInstaller::main(paths, {"kel-vantrel-update", args[5], args[6], args[7]});
}
