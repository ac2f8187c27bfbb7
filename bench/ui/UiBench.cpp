// One frame of each printer picture into a 560 × 320 image at device pixel ratios 1 and 2, with the
// static layers cached (what the widgets do) and with every layer drawn each frame. ratios.py turns the
// JSON output into cached / every-layer ratios.
#include "Kit/Kel.h"
#include "Pictures/DuplexStage.h"
#include "Pictures/PrinterHero.h"

#include <QPainter>
#include <benchmark/benchmark.h>

namespace {

using namespace vantrel;

QImage canvas(double dpr) {
    QImage image((QSizeF(560, 320) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    return image;
}

void heroFrame(benchmark::State& state) {
    const double dpr = static_cast<double>(state.range(0));
    const bool cache = state.range(1) != 0;
    QImage image = canvas(dpr);
    HeroPainter painter(cache);
    HeroFacts facts;
    facts.mode = HeroMode::printing;
    facts.accent = Kel::purple();
    facts.wifi = facts.wifiFlow = facts.usb = true;
    PaperScene scene;
    scene.feed = 0.4;
    scene.out = 0.8;
    double t = 0;
    for (auto _ : state) {
        image.fill(Qt::white);
        QPainter p(&image);
        painter.paint(p, {560, 320}, dpr, facts, t, scene);
        t += 1.0 / 60;
    }
}

void duplexFrame(benchmark::State& state) {
    const double dpr = static_cast<double>(state.range(0));
    const bool cache = state.range(1) != 0;
    QImage image = canvas(dpr);
    DuplexPainter painter(cache);
    double t = 3.0; // the carry: the hand and five free sheets
    for (auto _ : state) {
        image.fill(Qt::white);
        QPainter p(&image);
        painter.paint(p, {560, 320}, dpr, t);
        t = t < 4.4 ? t + 1.0 / 30 : 3.0;
    }
}

BENCHMARK(heroFrame)
    ->ArgNames({"dpr", "cached"})
    ->ArgsProduct({{1, 2}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(duplexFrame)
    ->ArgNames({"dpr", "cached"})
    ->ArgsProduct({{1, 2}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

} // namespace
