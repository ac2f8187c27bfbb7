// The Printer tab with 50 printers on the network and 10 joined ones, the picker open: the rules
// alone (facts to page), a redraw that changes nothing (the directory's tick), a redraw where one
// printer's state changed (its rows made again), and painting the whole page. Compare the tick with
// the changed redraw: a tick should cost a small part of it.
#include "Printer/PrinterScreen.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

namespace {

using namespace vantrel;

PrinterFacts facts() {
    PrinterFacts f;
    f.nameOf = [](const std::string& serial, const std::optional<BoardInfo>& r) {
        return r && !r->name.empty() ? r->name : "Printer " + serial.substr(8);
    };
    f.plainNameOf = f.nameOf;
    f.sameName = [](const std::string&, const std::string&) { return std::vector<std::string>{}; };
    char serial[13];
    for (int i = 0; i < 50; ++i) {
        std::snprintf(serial, sizeof serial, "A1B2C3D4%04X", i);
        BoardInfo b;
        b.serial = serial;
        b.name = "Office printer " + std::to_string(i);
        b.ip = "192.168.1." + std::to_string(10 + i);
        b.ready = true;
        b.ssid = "Office";
        b.rssi = -50 - i % 30;
        f.entries.push_back({serial, b, i % 7 == 0, b.name});
    }
    for (int i = 0; i < 10; ++i) {
        std::snprintf(serial, sizeof serial, "B1B2C3D4%04X", i);
        RemotePrinter p;
        p.id = "joined-" + std::to_string(i);
        p.name = "Branch " + std::to_string(i);
        p.serial = serial;
        f.joined.push_back(p);
    }
    f.chosen = f.entries.front().serial;
    f.board = f.entries.front().net;
    f.state = MachineState::from(*f.board);
    return f;
}

// Stands in for the remote rows: one plain widget each.
PrinterScreen::Pieces pieces() {
    PrinterScreen::Pieces p;
    p.cloudRow = [](const CloudRowView&, std::function<void()>, std::function<void()>, QWidget* parent) {
        auto* row = new QWidget(parent);
        row->setFixedHeight(58);
        return row;
    };
    return p;
}

struct Tab {
    PrinterFacts f = facts();
    std::unique_ptr<PrinterScreen> screen;
    Tab() {
        PrinterScreen::Ports ports;
        ports.facts = [this] { return f; };
        screen = std::make_unique<PrinterScreen>(std::move(ports), pieces());
        screen->resize(820, 760);
        screen->setPickerOpen(true);
        screen->refresh();
    }
};

void pageRules(benchmark::State& state) {
    const PrinterFacts f = facts();
    for (auto _ : state)
        benchmark::DoNotOptimize(PrinterPage::view(f, true));
}

void tickThatChangesNothing(benchmark::State& state) {
    Tab tab;
    const int made = tab.screen->rowsMade();
    for (auto _ : state)
        tab.screen->refresh();
    if (tab.screen->rowsMade() != made)
        state.SkipWithError("a tick made rows");
}

void oneStateChanged(benchmark::State& state) {
    Tab tab;
    bool jam = false;
    for (auto _ : state) {
        jam = !jam;
        tab.f.entries[3].net->machineFault = jam ? MachineFault::jam : MachineFault::none;
        tab.screen->refresh();
    }
}

void paintPage(benchmark::State& state) {
    Tab tab;
    tab.screen->show();
    QApplication::processEvents();
    QImage image(tab.screen->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        image.fill(Qt::white);
        tab.screen->render(&image);
    }
}

BENCHMARK(pageRules)->Unit(benchmark::kMicrosecond);
BENCHMARK(tickThatChangesNothing)->Unit(benchmark::kMicrosecond);
BENCHMARK(oneStateChanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(paintPage)->Unit(benchmark::kMicrosecond);

} // namespace
