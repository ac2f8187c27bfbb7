// The Printer tab with the remote-office card over a real driver and a printer emulator on loopback:
// as the card draws itself anew (more devices in each answer, the share sheet opened and closed, the
// tab left and shown again), the page's scroll range still reaches the card's foot.
#include "../RemoteUi/OfficeFixture.h"
#include "Printer/PrinterScreen.h"
#include "Remote/RemoteOfficeCard.h"
#include "Remote/ShareSheet.h"
#include "ShellModel/Shell.h"

#include <QApplication>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>

namespace vantrel {
namespace {

using namespace vantrel::test;

struct OfficePage : OfficeFixture {
    Shell shell;
    std::unique_ptr<QStackedWidget> tabs;
    PrinterScreen* screen = nullptr;
    QWidget* otherTab = nullptr;

    void TearDown() override {
        tabs.reset();
        OfficeFixture::TearDown();
    }
    // Runs the main actor and the widgets until `done` holds (false after 10 s of real time).
    bool until(const std::function<bool()>& done) {
        return settle([&] {
            QApplication::processEvents();
            return done();
        });
    }
    void drain() {
        for (int i = 0; i < 10; ++i) {
            loop->runUntilIdle();
            QApplication::processEvents();
        }
    }
    RemoteOfficeCard* card() const { return dynamic_cast<RemoteOfficeCard*>(screen->officeCard()); }
    void addDevices(int n) {
        std::lock_guard guard(office.lock);
        for (int i = 0; i < n; ++i) {
            RmDevice d;
            d.fp = {static_cast<std::uint8_t>(office.devices.size() + 1)};
            d.name = "Device " + std::to_string(office.devices.size());
            office.devices.push_back(d);
        }
    }
    ::testing::AssertionResult reachesTheCard() const {
        const int foot = card()->geometry().bottom();
        const int reach = screen->verticalScrollBar()->maximum() + screen->viewport()->height();
        if (screen->widget()->height() > foot && reach > foot)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "the card ends at " << foot << ", the page at " << screen->widget()->height()
               << ", the scroll range at " << reach;
    }
};

TEST_F(OfficePage, TheScrollRangeReachesTheCardsFootAfterEachRedraw) {
    {
        std::lock_guard guard(office.lock);
        office.on = true;
    }
    driver->choose(board());
    shell.visible.set(true);
    tabs = std::make_unique<QStackedWidget>();
    screen = PrinterScreen::forApp(driver->printersFace(), {}, shell,
                                   PrinterScreen::appPieces(driver->printersFace(), driver->remoteFace(), {}),
                                   nullptr);
    tabs->addWidget(screen);
    otherTab = new QWidget;
    tabs->addWidget(otherTab);
    tabs->resize(820, 760);
    tabs->show();
    ASSERT_TRUE(until([&] { return card() && card()->findChild<QWidget*>("none"); }));
    EXPECT_TRUE(reachesTheCard()) << "filled in";

    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        for (int k = 0; k < 2; ++k) {
            auto* share = card()->findChild<QWidget*>("share");
            ASSERT_NE(share, nullptr);
            screen->ensureWidgetVisible(share);
            QTest::mouseClick(share, Qt::LeftButton);
            ASSERT_TRUE(until([&] { return card()->shareSheet() != nullptr; }));
            drain();
            card()->shareSheet()->reject();
            drain();
            EXPECT_TRUE(reachesTheCard()) << "the share sheet closed";
        }
        addDevices(3);
        const auto want = static_cast<qsizetype>(office.read(&EmuOffice::devices).size());
        if (round % 2) { // another tab while the printer changes
            tabs->setCurrentWidget(otherTab);
            drain();
            tabs->setCurrentWidget(screen);
        }
        // A question still in flight would answer with the old list and arm the next one only then,
        // after the clock has stepped: let it land first.
        ASSERT_TRUE(until([&] { return !card()->model().asking(); }));
        step(5000); // the card's next question
        ASSERT_TRUE(until([&] { return card()->findChildren<QWidget*>("device").size() == want; }));
        drain();
        EXPECT_TRUE(reachesTheCard()) << want << " devices";
    }
}

} // namespace
} // namespace vantrel
