// vantrel-screens [DIR]: renders every registered screen state offscreen, in English and in
// Arabic, into DIR/<screen>-<state>-<lang>.png (default build/run/screens).
#include "Kit/Kel.h"
#include "ScreenRegistry.h"
#include "Shell/QtLanguage.h"
#include "Text/L10n.h"

#include <QApplication>
#include <cstdio>
#include <filesystem>

namespace vantrel::screens {

std::vector<ScreenState>& registry() {
    static std::vector<ScreenState> states;
    return states;
}

} // namespace vantrel::screens

using namespace vantrel;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        std::fprintf(stderr, "usage: vantrel-screens [DIR]\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    Kel::styleAppScrollBars();
    const fs::path out = argc == 2 ? fs::path(argv[1]) : fs::path(VANTREL_PROJECT_DIR) / "build/run/screens";
    fs::create_directories(out);
    int failed = 0;
    // Qt's own words and the direction follow each language as they do in the app.
    const QtLanguage qtLanguage;
    for (const char* lang : {"en", "ar"}) {
        L10n::shared().setLanguage(lang, {});
        for (const auto& state : screens::registry()) {
            const fs::path file = out / (state.screen + "-" + state.state + "-" + lang + ".png");
            if (state.render().save(QString::fromStdString(file.string()))) {
                std::printf("wrote %s\n", file.c_str());
            } else {
                std::fprintf(stderr, "vantrel-screens: cannot write %s\n", file.c_str());
                ++failed;
            }
        }
    }
    return failed == 0 ? 0 : 1;
}
