/*
 * Checks the duplex guide in three ways: pixels of the painted picture at chosen moments, the
 * overlay and its card as live widgets, and PNG files to look at. The pixel tests go through
 * render and probe, with sheet positions taken from Art::poseAt so that a probe follows the art's
 * geometry. The guide tests give DuplexGuide a FakeJobs and a clock lambda, call refresh after a
 * change of job and read the outcome from overlay() and its card. A QApplication has to be running
 * before a test starts, since test::app() fetches the instance and creates none.
 */
#include "Art/DuplexStageArt.h"
#include "Kit/Kel.h"
#include "PictureTestApp.h"
#include "Pictures/ArtPaths.h"
#include "Pictures/DuplexOverlay.h"
#include "Pictures/DuplexStage.h"
#include "Text/L10n.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace vantrel {
namespace {

namespace Art = DuplexStageArt;

using test::app;
using test::hex;

// The picture at t into a 460 × 330 image (one picture unit per device-independent pixel) at `dpr`.
QImage render(double t, double dpr, bool cache = true) {
    app();
    // At a ratio of 2 this is 920 × 660 pixels. With the ratio set on the image, QPainter still
    // works in 460 × 330 units, so coordinates mean the same at either ratio.
    QImage image(QSize(460, 330) * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    // FadesAsAWhole depends on this white ground: its formula blends towards 255.
    image.fill(Qt::white);
    QPainter p(&image);
    DuplexPainter painter(cache);
    painter.paint(p, {460, 330}, dpr, t);
    p.end();
    return image;
}

// Takes picture units and truncates to the pixel that holds the point: x 302.81 at a ratio of 2
// gives 605.62, so column 605.
QColor probe(const QImage& image, double x, double y) {
    const double dpr = image.devicePixelRatio();
    return image.pixelColor(static_cast<int>(x * dpr), static_cast<int>(y * dpr));
}

// x and y are measured on the sheet itself; the pose turns them into picture units, ready for
// probe.
ArtPoint onSheet(const Art::Pose& pose, double x, double y) {
    return Art::local(pose, x, y);
}

// White and grays have equal blue and red and so fail; the margin keeps a faint tint from passing.
bool bluish(const QColor& c) {
    return c.blue() > c.red() + 25;
}

class DuplexProbe : public ::testing::TestWithParam<double> {};

TEST_P(DuplexProbe, KeyPosesHandAndFinger) {
    const double dpr = GetParam();
    const ArtPoint keyCentre{307.81, 138.82};
    // At 0 the key's glow is lit; at 0.15 it is not.
    const QColor lit = probe(render(0, dpr), keyCentre.x - 5, keyCentre.y);
    // The same spot as for the lit key, so only the time differs between the two colours.
    const QColor dark = probe(render(0.15, dpr), keyCentre.x - 5, keyCentre.y);
    EXPECT_TRUE(bluish(lit)) << hex(lit);
    EXPECT_FALSE(bluish(dark)) << hex(dark);

    // At 0 the printed bars show on the cover sheets (through the translucent cover).
    const Art::Pose top = Art::poseAt(4, 0);
    // Both points share x on one sheet and differ only in y: 38 lies on a bar, 56 on blank paper.
    const ArtPoint bar = onSheet(top, 60, 38);
    const ArtPoint blank = onSheet(top, 60, 56);
    EXPECT_LT(probe(render(0, dpr), bar.x, bar.y).lightness(),
              probe(render(0, dpr), blank.x, blank.y).lightness() - 8);

    // At 3.0 the carried sheets lie over the cover, and the hand is there.
    const Art::Pose carried = Art::poseAt(4, 3.0);
    const ArtPoint free = onSheet(carried, 60, 120);
    const QColor over = probe(render(3.0, dpr), free.x, free.y);
    EXPECT_TRUE(bluish(over)) << hex(over);
    const Art::Placed hand = *Art::hand(3.0);
    const QImage at3 = render(3.0, dpr);
    // The offset of 60 grows with the hand's scale, so the probe stays on the same part of the
    // hand at whatever size it is drawn.
    const ArtPoint palm{hand.at.x + 60 * hand.scale, hand.at.y};
    EXPECT_GT(probe(at3, palm.x, palm.y).red(), probe(at3, palm.x, palm.y).blue() + 30)
        << hex(probe(at3, palm.x, palm.y));

    // At 5.3 the tray sheets show their blank faces: no bars.
    const Art::Pose inTray = Art::poseAt(4, 5.3);
    const ArtPoint trayBar = onSheet(inTray, 60, 38);
    const ArtPoint trayBlank = onSheet(inTray, 60, 56);
    const QImage at53 = render(5.3, dpr);
    // The two spots that had to differ by more than 8 at time 0 must agree within 6 here, so bars
    // left visible would fail.
    EXPECT_NEAR(probe(at53, trayBar.x, trayBar.y).lightness(),
                probe(at53, trayBlank.x, trayBlank.y).lightness(), 6);

    // At 7.0 the finger is on the key: skin over the key's centre.
    const QColor finger = probe(render(7.0, dpr), keyCentre.x + 4, keyCentre.y - 2.5);
    EXPECT_GT(finger.red(), finger.blue() + 30) << hex(finger);
}

// The sheet's colour at 5.3 is the unfaded reference. At 9.4 the strength is 1 - 0.15 / 0.35,
// about 0.571, so a red of 200 should become 255 - 0.571 × 55, about 224. Fading each layer by
// itself would miss this: two opaque layers at 0.571 still cover about 0.816 where they overlap.
TEST_P(DuplexProbe, FadesAsAWhole) {
    const double dpr = GetParam();
    const Art::Pose top = Art::poseAt(4, 9.4);
    const ArtPoint p = onSheet(top, 60, 120);
    const QColor full = probe(render(5.3, dpr), p.x, p.y);
    const QColor faded = probe(render(9.4, dpr), p.x, p.y);
    const double strength = 1 - 0.15 / 0.35;
    EXPECT_NEAR(faded.red(), 255 - strength * (255 - full.red()), 3) << hex(faded) << " " << hex(full);
    EXPECT_NEAR(faded.green(), 255 - strength * (255 - full.green()), 3);
}

INSTANTIATE_TEST_SUITE_P(Ratios, DuplexProbe, ::testing::Values(1.0, 2.0));

// Stands in for the job source: a test sets job to choose what flipJob reports and reads continued
// to see which ids were sent on. continueDuplex answers false, and the click test still expects
// the card to count as sent.
struct FakeJobs : DuplexJobs {
    std::optional<std::string> job;
    std::vector<std::string> continued;
    std::optional<std::string> flipJob() const override { return job; }
    bool continueDuplex(const std::string& id) override {
        continued.push_back(id);
        return false;
    }
};

// A shown window with a button for clicks to fall through to. The button belongs to the window as
// its child, and the click handler holds this, so the object has to stay where it was built.
struct Window {
    QApplication& application = app();
    QWidget window;
    QPushButton* beneath;
    int clicks = 0;
    Window() {
        window.resize(900, 700);
        beneath = new QPushButton("beneath", &window);
        beneath->setGeometry(10, 10, 200, 40);
        QObject::connect(beneath, &QPushButton::clicked, [this] { ++clicks; });
        window.show();
    }
};

TEST(DuplexGuideUiTest, OverlayTakesEveryClickAndOneGo) {
    Window w;
    FakeJobs jobs;
    jobs.job = "job-1";
    double now = 100;
    // The clock lambda reads now by reference, so assigning to now later moves the guide's time.
    DuplexGuide guide(&w.window, jobs, [&] { return now; });
    guide.refresh();
    ASSERT_NE(guide.overlay(), nullptr);
    DuplexCard* card = guide.overlay()->card();
    EXPECT_EQ(guide.overlay()->geometry(), w.window.rect());
    EXPECT_EQ(card->width(), 430);

    // (50, 30) lies inside the button beneath, which spans 10 to 210 across and 10 to 50 down; a
    // click that got through would raise clicks.
    QTest::mouseClick(&w.window, Qt::LeftButton, {}, QPoint(50, 30));
    QTest::mouseClick(guide.overlay(), Qt::LeftButton, {}, QPoint(50, 30));
    EXPECT_EQ(w.clicks, 0);
    QTest::keyClick(card->button(), Qt::Key_Tab);
    // Tab must leave the focus on the card's button. A widget in an inactive window never reports
    // focus, so that case is let pass.
    EXPECT_TRUE(card->button()->hasFocus() || !w.window.isActiveWindow());

    // Enter presses once; a second press, a click or Space does nothing more.
    QTest::keyClick(card->button(), Qt::Key_Return);
    QTest::keyClick(card->button(), Qt::Key_Space);
    QTest::mouseClick(card->button(), Qt::LeftButton);
    EXPECT_EQ(jobs.continued, (std::vector<std::string>{"job-1"}));
    EXPECT_TRUE(card->sent());
    EXPECT_FALSE(card->button()->isEnabled());
    EXPECT_EQ(card->button()->text().toStdString(), L10n::t("dup.going"));

    // The same job keeps its card; a new job gets a new one, enabled, with its clock from 0.
    now = 105;
    guide.refresh();
    EXPECT_EQ(guide.overlay()->card(), card);
    jobs.job = "job-2";
    guide.refresh();
    // Fetched anew because the refresh replaced the card; the old pointer is not used from here
    // on.
    DuplexCard* next = guide.overlay()->card();
    EXPECT_FALSE(next->sent());
    EXPECT_TRUE(next->button()->isEnabled());
    EXPECT_EQ(next->button()->text().toStdString(), L10n::t("dup.go"));
    // The clock stands at 105 when this card is made, so its time starts there: 0 now, and 1.5 at
    // 106.5.
    EXPECT_EQ(next->t(), 0);
    now = 106.5;
    EXPECT_NEAR(next->t(), 1.5, 1e-9);

    jobs.job.reset();
    guide.refresh();
    EXPECT_EQ(guide.overlay(), nullptr);
}

// The overlay is a child of the window, so Qt deletes it along with the window while the guide
// lives on. The guide must then report null instead of keeping a dangling pointer.
TEST(DuplexGuideUiTest, AWindowThatGoesFirstTakesTheLayerWithIt) {
    FakeJobs jobs;
    jobs.job = "job-1";
    auto w = std::make_unique<Window>();
    DuplexGuide guide(&w->window, jobs, [] { return 0.0; });
    guide.refresh();
    ASSERT_NE(guide.overlay(), nullptr);
    w.reset();
    EXPECT_EQ(guide.overlay(), nullptr);
}

TEST(DuplexGuideUiTest, FrameTimerAtMostThirtyAndOnlyOnScreen) {
    Window w;
    FakeJobs jobs;
    jobs.job = "job-1";
    DuplexGuide guide(&w.window, jobs, [] { return 0.0; });
    guide.refresh();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.window));
    QCoreApplication::processEvents();
    DuplexCard* card = guide.overlay()->card();
    EXPECT_TRUE(card->frameTimerActive());
    // At most 30 frames a second means at least 33.3 ms each; an interval of 33 would already
    // fail.
    EXPECT_GE(card->frameInterval(), 1000.0 / 30);
    w.window.hide();
    EXPECT_FALSE(card->frameTimerActive());
    w.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.window));
    QCoreApplication::processEvents();
    EXPECT_TRUE(card->frameTimerActive());
    w.window.setWindowState(Qt::WindowMinimized);
    EXPECT_FALSE(card->frameTimerActive());

    // A still picture has no timer.
    QWidget other;
    other.resize(600, 600);
    other.show();
    // Declared after its parent so that it is destroyed first; otherwise the parent would delete
    // an object that lives on the stack.
    DuplexOverlay still(
        &other, 7.5, [] {}, [] { return 0.0; });
    QCoreApplication::processEvents();
    EXPECT_FALSE(still.card()->frameTimerActive());
}

TEST(DuplexGuideUiTest, StillPictureOnlyInDebugBuildsAndEscapeCloses) {
    EXPECT_EQ(DuplexGuide::stillAt(std::string("7.5")), 7.5);
    EXPECT_EQ(DuplexGuide::stillAt(std::string("x")), std::nullopt);
    // Common number parsers accept "nan", so it has to be turned away separately from text that is
    // no number.
    EXPECT_EQ(DuplexGuide::stillAt(std::string("nan")), std::nullopt);
    EXPECT_EQ(DuplexGuide::stillAt(std::string("")), std::nullopt);
    Window w;
    FakeJobs jobs;
    DuplexGuide guide(&w.window, jobs, [] { return 0.0; });
    // jobs has no job here, so an overlay can come only from the text passed in.
    guide.refresh(std::string("7.5"));
#ifdef NDEBUG
    EXPECT_EQ(guide.overlay(), nullptr);
#else
    ASSERT_NE(guide.overlay(), nullptr);
    QTest::keyClick(guide.overlay(), Qt::Key_Escape);
    EXPECT_EQ(guide.overlay(), nullptr);
    // The same request again must not reopen the picture: closing it with Escape outlasts later
    // refreshes.
    guide.refresh(std::string("7.5"));
    EXPECT_EQ(guide.overlay(), nullptr);
#endif
}

// The card at a frozen moment, and the colours at the halo's edge above the button and at the dot.
struct CardShot {
    QImage image;
    QColor halo;
    QColor dot;
};

// Builds the overlay frozen at t, grabs the card and samples two colours. Positions are found in
// card coordinates and multiplied by the grab's pixel ratio, since pixelColor counts device
// pixels.
CardShot grabCard(double t) {
    Window w;
    DuplexOverlay overlay(
        &w.window, t, [] {}, [] { return 0.0; });
    DuplexCard* card = overlay.card();
    CardShot shot{card->grab().toImage(), {}, {}};
    const double dpr = shot.image.devicePixelRatio();
    // Two units above the middle of the button's top edge, outside the button, so the colour comes
    // from what is drawn around it.
    const QPoint halo = card->button()->mapTo(card, QPoint(card->button()->width() / 2, -2));
    shot.halo = shot.image.pixelColor(static_cast<int>(halo.x() * dpr), static_cast<int>(halo.y() * dpr));
    // Looks for the child widget at (27, 30) and samples its point (9, 9); with no child there,
    // the card's own (27, 30) is used.
    const QWidget* indicator = card->childAt(QPoint(18 + 9, 30));
    const QPoint dot = indicator ? indicator->mapTo(card, QPoint(9, 9)) : QPoint(27, 30);
    shot.dot = shot.image.pixelColor(static_cast<int>(dot.x() * dpr), static_cast<int>(dot.y() * dpr));
    return shot;
}

TEST(DuplexGuideUiTest, HaloAndIndicator) {
    EXPECT_NE(grabCard(7.5).halo, QColor(Qt::white));
    EXPECT_NE(grabCard(7.05).halo, QColor(Qt::white));
    EXPECT_EQ(grabCard(9.2).halo, QColor(Qt::white));
    // The halo's start is exclusive: nothing shows at exactly 7.0, but it is there at 7.05.
    EXPECT_EQ(grabCard(7.0).halo, QColor(Qt::white));
    EXPECT_EQ(grabCard(0).dot, Kel::colorFromHex(0xFF2B6CB0)) << hex(grabCard(0).dot);
    EXPECT_NE(grabCard(0.15).dot, Kel::colorFromHex(0xFF2B6CB0));
}

TEST(DuplexGuideUiTest, RightToLeftTextsKeepTheirPicture) {
    QImage ltrStage;
    {
        Window w;
        DuplexOverlay overlay(
            &w.window, 3.0, [] {}, [] { return 0.0; });
        ltrStage = overlay.card()->stage()->grab().toImage();
    }
    // The language is shared by the whole process, so the last line sets it back to English. The
    // checks between are EXPECT, not ASSERT, so a failure does not skip that line.
    L10n::shared().setLanguage("ar");
    Window w;
    w.window.setLayoutDirection(Qt::RightToLeft);
    DuplexOverlay overlay(
        &w.window, 3.0, [] {}, [] { return 0.0; });
    DuplexCard* card = overlay.card();
    EXPECT_EQ(card->layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(card->button()->text().toStdString(), L10n::t("dup.go"));
    // Shows that the language really changed; the comparison above would hold in English too.
    EXPECT_NE(L10n::t("dup.go"), "Paper is in – Continue");
    // Child widgets inherit the layout direction unless they set their own, so the stage has to
    // hold on to left to right itself.
    EXPECT_EQ(card->stage()->layoutDirection(), Qt::LeftToRight);
    EXPECT_EQ(card->stage()->grab().toImage(), ltrStage);
    card->grab().toImage().save(QString(VANTREL_BINARY_DIR) + "/pictures/duplex-card-ar.png");
    L10n::shared().setLanguage("en");
}

// Asserts nothing; it leaves pictures to look at, named by their time, such as duplex-3.52.png.
TEST(DuplexGuideUiTest, WritesTheGallery) {
    const QString dir = QString(VANTREL_BINARY_DIR) + "/pictures";
    QDir().mkpath(dir);
    for (double t : {0.0, 1.0, 3.0, 3.52, 5.3, 7.0, 7.5}) {
        render(t, 2).save(dir + QString("/duplex-%1.png").arg(t));
    }
    grabCard(7.5).image.save(dir + "/duplex-card.png");

    // For review: the clip regions (red) and the reference corners and grip (green) over the art.
    QImage review = render(0, 2);
    QPainter p(&review);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(460.0 / Art::width, 460.0 / Art::width);
    p.setPen(QPen(Qt::red, 0.8));
    p.drawPath(pathOf(Art::trayClip(), true));
    p.drawPath(pathOf(Art::coverClip(), true));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::green);
    // These corners are written out as numbers, not taken from the stage, so art that moves shows
    // up as dots off its corners.
    for (const ArtPoint& c : {ArtPoint{94.56, 76.93}, ArtPoint{216.99, 93.95}, ArtPoint{252.62, 144.76},
                              ArtPoint{138.92, 125.53}, ArtPoint{99.58, 240.75}, ArtPoint{214.41, 270.36},
                              ArtPoint{260.73, 230.80}, ArtPoint{152.68, 206.57}, ArtPoint{218.25, 90.71}}) {
        p.drawEllipse(QPointF(c.x, c.y), 2, 2);
    }
    p.end();
    review.save(dir + "/duplex-review.png");
}

} // namespace
} // namespace vantrel
