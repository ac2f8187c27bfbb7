// The CPU share of a window showing the animated printer picture, and of the same window hidden (the
// frame timer stopped), each over a number of seconds (default 60). Run it under a real X server:
//   xvfb-run -a build/release/bench/ui/ui_cpu 60
#include "Kit/Kel.h"
#include "Pictures/PrinterHero.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

namespace {

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop for `seconds` and gives the CPU share over that time.
double share(QApplication& app, double seconds) {
    const double cpu = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QTimer::singleShot(static_cast<int>(seconds * 1000), &app, &QCoreApplication::quit);
    app.exec();
    return (cpuSeconds() - cpu) / (static_cast<double>(wall.elapsed()) / 1000);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60;
    vantrel::PrinterHero hero;
    vantrel::HeroFacts facts;
    facts.mode = vantrel::HeroMode::printing;
    facts.accent = vantrel::Kel::purple();
    facts.wifi = facts.wifiFlow = facts.usb = true;
    hero.setFacts(facts);
    hero.resize(560, 320);
    hero.show();
    const double animating = share(app, seconds);
    hero.hide();
    const double hidden = share(app, seconds);
    std::printf("cpu share over %.0f s: animating %.4f, hidden %.4f (timer active while hidden: %s)\n",
                seconds, animating, hidden, hero.frameTimerActive() ? "yes" : "no");
    return 0;
}
