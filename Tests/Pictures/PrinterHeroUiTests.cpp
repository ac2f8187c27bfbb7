/*
 * Checks the printer picture by painting it off screen with HeroPainter and comparing pixels, then
 * checks the PrinterHero widget for mirroring and for when its frame timer runs. The pixel tests
 * start from readyFacts, change a field or the PaperScene, render at a fixed time and read colours
 * through designProbe. Points on moving paper are computed with the HeroStage functions, so they
 * follow the geometry. One test compares the cloud badge with the output of the external program
 * rsvg-convert, and the last one writes pictures to look at.
 */
#include "Kit/Kel.h"
#include "PictureTestApp.h"
#include "Pictures/PrinterHero.h"
#include "Support/TestProcess.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <gtest/gtest.h>

namespace vantrel {
namespace {

using test::app;
using test::hex;

QString outDir() {
    return QString(VANTREL_BINARY_DIR) + "/pictures";
}

// The common starting point: a test changes only the fields it is about, so a difference in the
// picture comes from those.
HeroFacts readyFacts() {
    HeroFacts f;
    f.mode = HeroMode::ready;
    f.accent = Kel::purple();
    f.wifi = true;
    f.usb = true;
    return f;
}

// The picture at t into a 560 × 320 image (device-independent) at `dpr`.
QImage render(const HeroFacts& f, double t, const PaperScene& scene, double dpr, bool cache = true,
              QSize size = {560, 320}) {
    app();
    // The size is scaled as floating point and rounded to whole pixels; at a ratio of 2 the
    // default becomes 1120 × 640.
    QImage image((QSizeF(size) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::white);
    QPainter p(&image);
    HeroPainter painter(cache);
    painter.paint(p, size, dpr, f, t, scene);
    p.end();
    return image;
}

// The colour at a design-space point of the 560 × 320 canvas (scale 2, no offset across, 0 down).
QColor designProbe(const QImage& image, double x, double y) {
    // The fit is fixed to 560 × 320, so this suits only images of render's default size. Design
    // point (231, 131) lands on pixel (462, 262) at a ratio of 1 and (924, 524) at 2.
    const double dpr = image.devicePixelRatio();
    const HeroStage::Fit fit = HeroStage::fit(560, 320);
    return image.pixelColor(static_cast<int>((fit.dx + x * fit.scale) * dpr),
                            static_cast<int>((fit.dy + y * fit.scale) * dpr));
}

void save(const QImage& image, const QString& name) {
    QDir().mkpath(outDir());
    image.save(outDir() + "/" + name + ".png");
}

// Compares channel by channel and ignores alpha. In an EXPECT_FALSE a larger tolerance makes the
// check stricter, since the colours must then lie further apart.
bool near(const QColor& a, const QColor& b, int tolerance = 14) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

ArtPoint mid(ArtPoint a, ArtPoint b) {
    return {(a.x + b.x) / 2, (a.y + b.y) / 2};
}

// The resting and moving sheets differ by 22 in red (207 against 185), more than near's default
// tolerance of 14, so neither passes for the other.
const QColor sheetFill(0xCF, 0xE4, 0xFC);
const QColor movingFill(0xB9, 0xD8, 0xFA);
const QColor amber(0xE8, 0x8A, 0x1A);

// The parameter is the device pixel ratio; each test of this suite runs at 1 and at 2.
class HeroProbe : public ::testing::TestWithParam<double> {};

TEST_P(HeroProbe, ModesLampAndBadge) {
    const double dpr = GetParam();
    const ArtPoint trayPoint{98.7, 124.3};
    const QImage ready = render(readyFacts(), 0, {}, dpr);
    EXPECT_TRUE(near(designProbe(ready, HeroStage::lamp.x, HeroStage::lamp.y), Kel::good()))
        << hex(designProbe(ready, 202.27, 57.25));
    EXPECT_TRUE(near(designProbe(ready, 231, 131), Kel::purple())) << hex(designProbe(ready, 231, 131));
    EXPECT_TRUE(near(designProbe(ready, trayPoint.x, trayPoint.y), sheetFill));

    HeroFacts offline = readyFacts();
    offline.mode = HeroMode::offline;
    offline.accent = Kel::gray();
    const QImage off = render(offline, 0, {}, dpr);
    EXPECT_TRUE(near(designProbe(off, 231, 131), Kel::gray())) << hex(designProbe(off, 231, 131));
    // The printer at 45 %: the tray sheet shows paler than the sheet's own colour.
    const QColor faded = designProbe(off, trayPoint.x, trayPoint.y);
    EXPECT_FALSE(near(faded, sheetFill, 8)) << hex(faded);
    // Red is the channel with room to move: 207 at 45 % over white comes to about 233, while blue
    // starts at 252 and would hardly change.
    EXPECT_GT(faded.red(), sheetFill.red() + 8);

    HeroFacts receiving = readyFacts();
    receiving.mode = HeroMode::receiving;
    receiving.accent = Kel::info();
    // While receiving, the lamp blinks: it has the info colour at 0.3 and has lost it by 0.4.
    EXPECT_TRUE(near(designProbe(render(receiving, 0.3, {}, dpr), 202.27, 57.25), Kel::info()));
    EXPECT_FALSE(near(designProbe(render(receiving, 0.4, {}, dpr), 202.27, 57.25), Kel::info(), 40));
}

TEST_P(HeroProbe, Paper) {
    const double dpr = GetParam();
    const ArtPoint trayPoint{98.7, 124.3};
    PaperScene empty;
    empty.trayEmpty = true;
    EXPECT_FALSE(
        near(designProbe(render(readyFacts(), 0, empty, dpr), trayPoint.x, trayPoint.y), sheetFill, 20));

    PaperScene feeding;
    feeding.feed = 0.5;
    // Asks the stage where a sheet lies at half feed, so that the probe lands on the moving sheet
    // and not on a fixed spot.
    const HeroStage::Placement fed = HeroStage::inTray(1, HeroStage::fedDistance(0.5));
    // From the sheet's edge, 40 back against the x axis and 140 along the sheet, then projected by
    // see into design space.
    const ArtPoint tail =
        HeroStage::see(HeroStage::at(fed.edge, {{HeroStage::xAxis, -40}, {fed.along, 140}}));
    EXPECT_TRUE(near(designProbe(render(readyFacts(), 0, feeding, dpr), tail.x, tail.y), movingFill))
        << hex(designProbe(render(readyFacts(), 0, feeding, dpr), tail.x, tail.y));
    // With nothing feeding, the same point shows the resting colour, so the match above comes from
    // the moving sheet.
    EXPECT_TRUE(near(designProbe(render(readyFacts(), 0, {}, dpr), tail.x, tail.y), sheetFill));

    // The delivered sheet at rest with a printed line and its band, under the translucent cover.
    const HeroStage::Delivery d = HeroStage::delivery(1.2);
    // The midpoint of two midpoints is the average of all four points, so the order in which they
    // are stored does not matter.
    const ArtPoint line = mid(mid(d.printed[1][0], d.printed[1][2]), mid(d.printed[1][1], d.printed[1][3]));
    PaperScene out;
    out.out = 1.2;
    const QImage shown = render(readyFacts(), 0, out, dpr);
    const QImage none = render(readyFacts(), 0, {}, dpr);
    const QColor printed = designProbe(shown, line.x, line.y);
    EXPECT_LT(printed.lightness(), designProbe(none, line.x, line.y).lightness() - 10) << hex(printed);
    // Half faded at 2.35: between the two.
    out.out = 2.35;
    const QColor half = designProbe(render(readyFacts(), 0, out, dpr), line.x, line.y);
    EXPECT_GT(half.lightness(), printed.lightness() + 3) << hex(half);
    EXPECT_LT(half.lightness(), designProbe(none, line.x, line.y).lightness() - 3) << hex(half);

    // The jammed sheet's amber edge.
    PaperScene jam;
    jam.stuck = true;
    const auto [sheet, jamBand] = HeroStage::stuck();
    // The middle of the edge between corners 2 and 3. The tolerance of 40 leaves room for
    // blending, yet still excludes the sheet's fill, whose blue is 252 against amber's 26.
    const ArtPoint edge = mid(sheet[2], sheet[3]);
    EXPECT_TRUE(near(designProbe(render(readyFacts(), 0, jam, dpr), edge.x, edge.y), amber, 40))
        << hex(designProbe(render(readyFacts(), 0, jam, dpr), edge.x, edge.y));
}

TEST_P(HeroProbe, LinkMarks) {
    const double dpr = GetParam();
    HeroFacts cloud = readyFacts();
    cloud.cloud = true;
    EXPECT_TRUE(near(designProbe(render(cloud, 0, {}, dpr), 245.75, 34.25), Kel::info()));
    EXPECT_FALSE(near(designProbe(render(readyFacts(), 0, {}, dpr), 245.75, 34.25), Kel::info(), 60));
    // The USB mark's stem crosses (20, 20); with the relay there is no USB mark.
    EXPECT_TRUE(near(designProbe(render(readyFacts(), 0, {}, dpr), 20, 20), Kel::deep(), 30));
    // usb is still true in these facts, so this shows that remote overrides it.
    HeroFacts remote = readyFacts();
    remote.remote = true;
    const QColor noUsb = designProbe(render(remote, 0, {}, dpr), 20, 20);
    EXPECT_GT(noUsb.lightness(), 230) << hex(noUsb);
}

INSTANTIATE_TEST_SUITE_P(Ratios, HeroProbe, ::testing::Values(1.0, 2.0));

// At a height of 160 the picture is drawn at scale 1 and is 280 wide, so centring it leaves (560 -
// 280) / 2 = 140 columns on each side. Column 139 is the last one on the left, and 421 lies just
// past the right edge. ASSERT stops at the first bad row instead of reporting up to 160.
TEST(PrinterHeroUiTest, WideCanvasLeavesBothSidesFree) {
    const QImage image = render(readyFacts(), 0, {}, 1, true, {560, 160});
    for (int y = 0; y < 160; ++y) {
        ASSERT_EQ(image.pixelColor(139, y), QColor(Qt::white)) << y;
        ASSERT_EQ(image.pixelColor(421, y), QColor(Qt::white)) << y;
    }
    EXPECT_EQ(image.pixelColor(140 + 231, 131), Kel::purple()); // the badge
}

// Each render builds its own painter, so no layer is carried over from one call to the next. The
// scene has a sheet feeding and another coming out, and offline adds the faded printer.
TEST(PrinterHeroUiTest, CachedLayersDrawTheSamePicture) {
    PaperScene scene;
    scene.out = 1.5;
    scene.feed = 0.3;
    HeroFacts offline = readyFacts();
    offline.mode = HeroMode::offline;
    for (const HeroFacts& f : {readyFacts(), offline}) {
        const QImage cached = render(f, 0.5, scene, 2, true);
        const QImage direct = render(f, 0.5, scene, 2, false);
        int differing = 0;
        for (int y = 0; y < cached.height(); ++y) {
            for (int x = 0; x < cached.width(); ++x) {
                differing += near(cached.pixelColor(x, y), direct.pixelColor(x, y), 6) ? 0 : 1;
            }
        }
        // Of 1120 × 640 = 716800 pixels, fewer than 716 may differ by more than 6 in a channel,
        // which leaves room for rounding along edges but not for a missing part.
        EXPECT_LT(differing, cached.width() * cached.height() / 1000);
    }
}

TEST(PrinterHeroUiTest, NeverMirrored) {
    app();
    PrinterHero hero(nullptr, [] { return 0.0; });
    hero.setFacts(readyFacts());
    // Freezing time and scene leaves the layout direction as the only thing that can change
    // between the two grabs.
    hero.setFrozen(std::pair{0.0, PaperScene{}});
    hero.resize(560, 320);
    const QImage ltr = hero.grab().toImage();
    QApplication::setLayoutDirection(Qt::RightToLeft);
    const QImage rtl = hero.grab().toImage();
    // The direction belongs to the whole application, so it is put back before the comparison and
    // later tests do not inherit it.
    QApplication::setLayoutDirection(Qt::LeftToRight);
    EXPECT_EQ(ltr, rtl);
}

TEST(PrinterHeroUiTest, FrameTimerRunsOnlyOnScreen) {
    app();
    QWidget window;
    auto* stack = new QStackedWidget(&window);
    stack->resize(560, 320);
    // The clock stands still at 12, so whether the timer runs depends on visibility and not on
    // passing time. The stack and its pages belong to window, which deletes them.
    auto* hero = new PrinterHero(stack, [] { return 12.0; });
    auto* other = new QWidget(stack);
    stack->addWidget(hero);
    stack->addWidget(other);
    hero->setFacts(readyFacts());
    EXPECT_FALSE(hero->frameTimerActive());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
    EXPECT_TRUE(hero->frameTimerActive());
    // 17 ms is about 59 frames a second.
    EXPECT_LE(hero->frameInterval(), 17);

    // Switching pages hides the hero while the window itself stays on screen, so watching the
    // window alone would not be enough.
    stack->setCurrentWidget(other); // a tab change
    EXPECT_FALSE(hero->frameTimerActive());
    stack->setCurrentWidget(hero);
    QCoreApplication::processEvents();
    EXPECT_TRUE(hero->frameTimerActive());

    window.hide(); // hidden to the tray
    EXPECT_FALSE(hero->frameTimerActive());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
    EXPECT_TRUE(hero->frameTimerActive());

    window.setWindowState(Qt::WindowMinimized);
    EXPECT_FALSE(hero->frameTimerActive());
    window.setWindowState(Qt::WindowNoState);
    QCoreApplication::processEvents();
    EXPECT_TRUE(hero->frameTimerActive());

    // Still visible, but a frozen picture never changes and needs no frames.
    hero->setFrozen(std::pair{1.0, PaperScene{}});
    EXPECT_FALSE(hero->frameTimerActive());
}

// Renders the same path data twice, once by rsvg-convert from an SVG and once by cloudPath, and
// compares coverage. It needs that program to be installed.
TEST(PrinterHeroUiTest, CloudBadgePathMatchesAnIndependentRenderer) {
    app();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string in = (dir.path() + "/cloud.svg").toStdString();
    const std::string out = (dir.path() + "/cloud.png").toStdString();
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the program reads it.
    std::ofstream(in) << "<svg xmlns='http://www.w3.org/2000/svg' width='24' height='24' viewBox='0 0 24 24'>"
                      << "<path d='" << HeroPainter::cloudData << "' fill='black'/></svg>";
    const test::ProgramResult run = test::runProgram({"rsvg-convert", "-w", "96", "-h", "96", "-o", out, in});
    ASSERT_EQ(run.status, 0) << run.err;
    const QImage reference = QImage(QString::fromStdString(out)).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(reference.size(), QSize(96, 96));
    QImage ours(96, 96, QImage::Format_ARGB32);
    ours.fill(Qt::transparent);
    {
        // The block ends the painter before the pixels are read. The scale of 4 takes the 24-unit
        // path to 96 pixels, the size asked of the other renderer.
        QPainter p(&ours);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(4, 4);
        p.fillPath(HeroPainter::cloudPath(), Qt::black);
    }
    double sum = 0;
    int covered = 0;
    for (int y = 0; y < 96; ++y) {
        for (int x = 0; x < 96; ++x) {
            // Both shapes are black on transparent, so alpha alone carries the shape.
            sum += std::abs(ours.pixelColor(x, y).alpha() - reference.pixelColor(x, y).alpha());
            covered += reference.pixelColor(x, y).alpha() > 128 ? 1 : 0;
        }
    }
    // The mean difference over 9216 pixels must stay below 3 of 255, enough for two ways of
    // smoothing edges.
    EXPECT_LT(sum / (96 * 96), 3.0);
    // Guards against a hollow pass: two blank images would match perfectly. At least 1501 of the
    // 9216 pixels must be mostly covered.
    EXPECT_GT(covered, 1500);
}

TEST(PrinterHeroUiTest, WritesTheGallery) {
    PaperScene scene;
    scene.out = 1.5;
    scene.feed = 0.3;
    save(render(readyFacts(), 0, scene, 2), "hero-ready");
    HeroFacts offline = readyFacts();
    offline.mode = HeroMode::offline;
    offline.cloud = true;
    offline.remote = true;
    PaperScene jam;
    jam.stuck = true;
    save(render(offline, 0, jam, 2), "hero-offline-jam");

    // For review: the clip regions (red) and the tray sheet's reference corners (green) over the art.
    QImage review = render(readyFacts(), 0, {}, 2);
    QPainter p(&review);
    p.setRenderHint(QPainter::Antialiasing);
    const HeroStage::Fit fit = HeroStage::fit(560, 320);
    // The offset comes before the scale because it is in canvas units; this gives offset + point ×
    // scale, the same mapping as designProbe.
    p.translate(fit.dx, fit.dy);
    p.scale(fit.scale, fit.scale);
    p.setPen(QPen(Qt::red, 0.6));
    p.drawPath(pathOf(HeroStage::trayClip(), true));
    p.drawPath(pathOf(HeroStage::coverClip(), true));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::green);
    // The tray corners are fixed numbers and show drift in the art, while the lamp's dot comes
    // from the stage and moves with it.
    for (const ArtPoint& c : {ArtPoint{96.62, 101.05}, ArtPoint{173.10, 118.35}, ArtPoint{140.32, 146.56},
                              ArtPoint{59.04, 125.43}, HeroStage::lamp}) {
        p.drawEllipse(QPointF(c.x, c.y), 1.5, 1.5);
    }
    p.end();
    save(review, "hero-review");
}

} // namespace
} // namespace vantrel
