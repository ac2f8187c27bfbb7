// The kit's controls and icons drawn offscreen (QT_QPA_PLATFORM=offscreen) into images and probed.
#include "Kit/Card.h"
#include "Kit/CheckBox.h"
#include "Kit/Icons.h"
#include "Kit/Kel.h"
#include "Kit/KitButton.h"
#include "Kit/KitFont.h"
#include "Kit/LanguageDirection.h"
#include "Kit/Pill.h"
#include "Kit/RadioRow.h"
#include "Kit/TickSlider.h"
#include "Text/L10n.h"
#include "Text/Strings.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>

using namespace vantrel;

namespace {

class Kit : public ::testing::Test {
protected:
    // The language is shared by the whole process, so it is set on both sides of a test: one that
    // ends in Khmer or Thai must not decide the texts or the direction of the next.
    void SetUp() override { L10n::shared().setLanguage("en", {}); }
    void TearDown() override { L10n::shared().setLanguage("en", {}); }
};

// Resizes the widget for good and draws it over transparency, so a pixel that nothing painted
// keeps alpha 0. Tests rely on that to tell empty space from white.
QImage render(QWidget& widget, QSize size) {
    widget.resize(size);
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // DrawWindowBackground, which is on by default, is left out here; with it the window's
    // background would fill the empty pixels.
    widget.render(&image, {}, {}, QWidget::DrawChildren);
    return image;
}

QColor at(const QImage& image, int x, int y) {
    return image.pixelColor(x, y);
}

// Compares alpha as well as the colours, so white on an empty pixel does not pass as opaque white.
// The small default tolerance takes up rounding; probes on antialiased edges pass a larger one.
bool near(const QColor& a, const QColor& b, int tolerance = 2) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

// Includes the alpha byte (#AARRGGBB), so a failure message tells a transparent pixel from a black
// one.
std::string name(const QColor& c) {
    return c.name(QColor::HexArgb).toStdString();
}

} // namespace

TEST_F(Kit, ColorFromHexKeepsTheAlphaByte) {
    struct Case {
        std::uint32_t argb;
        int r, g, b, a;
    } cases[] = {
        {0xFF93278F, 0x93, 0x27, 0x8F, 255}, {0x4893278F, 0x93, 0x27, 0x8F, 72},
        {0xFF888888, 136, 136, 136, 255},    {0x00888888, 136, 136, 136, 0},
        {0x80FFFFFF, 255, 255, 255, 128},    {0xFF000000, 0, 0, 0, 255},
    };
    for (const auto& c : cases) {
        // The top byte is alpha: 0x4893278F splits into 0x48 = 72 for alpha and 93, 27, 8F for
        // red, green and blue.
        QColor color = Kel::colorFromHex(c.argb);
        EXPECT_EQ(color, QColor(c.r, c.g, c.b, c.a)) << std::hex << c.argb;
        EXPECT_EQ(color.spec(), QColor::Rgb);
    }
    EXPECT_EQ(Kel::colorFromHex(0xFF93278F), Kel::purple());
    EXPECT_EQ(Kel::colorFromHex(0x4893278F), Kel::cardLine());
    // Compares addresses, not colours: both calls must return a reference to the same object.
    EXPECT_EQ(&Kel::purple(), &Kel::purple()); // made once, then shared
}

TEST_F(Kit, KelButtonColoursSizesAndClicks) {
    struct Case {
        bool primary, enabled;
        // When disabled, primary and plain buttons share one grey look, so only the enabled rows
        // differ by `primary`.
        QColor fill, border;
    } cases[] = {
        {true, true, Kel::purple(), Kel::deep()},
        {false, true, Qt::white, Kel::purple()},
        {true, false, QColor(0xEA, 0xEA, 0xEA), QColor(0xC0, 0xC0, 0xC0)},
        {false, false, QColor(0xEA, 0xEA, 0xEA), QColor(0xC0, 0xC0, 0xC0)},
    };
    for (const auto& c : cases) {
        int clicks = 0;
        KelButton button("OK", c.primary, c.enabled, 120, [&] { ++clicks; });
        EXPECT_EQ(button.sizeHint(), QSize(120, 38));
        QImage image = render(button, {120, 38});
        // x = 10 lies between the border and the centred label, so the probe sees the plain fill;
        // the next one takes the middle of the top edge.
        EXPECT_TRUE(near(at(image, 10, 19), c.fill)) << name(at(image, 10, 19));
        EXPECT_TRUE(near(at(image, 60, 0), c.border, 40)) << name(at(image, 60, 0)); // antialiased edge
        button.show();
        QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(10, 19));
        EXPECT_EQ(clicks, c.enabled ? 1 : 0);
    }
    // A long text grows the button to fit; in a narrow frame its font shrinks to 0.7 at most.
    KelButton wide("Print 999 pages × 99 copies on 999 sheets", true, true, 100, {});
    // The width passed in is a minimum: 100 was asked for, and the hint follows the text instead.
    EXPECT_GT(wide.sizeHint().width(), 200);
    wide.resize(wide.sizeHint().width() - 30, 38);
    // The label's font depends on the current width, so it has to be read after the resize. Being
    // 30 pixels short costs some of the 13 pixels of size but does not go below 10.
    int shrunk = wide.labelFont().pixelSize();
    EXPECT_LT(shrunk, 13);
    EXPECT_GE(shrunk, 10);
    wide.resize(60, 38);
    EXPECT_EQ(wide.labelFont().pixelSize(), 10); // ⌈0.7 × 13⌉, then the text is cut
}

TEST_F(Kit, SmallButtonPillCheckBoxAndRadioRow) {
    SmallButton small("Update", true, {});
    EXPECT_EQ(small.sizeHint().height(), 30);
    EXPECT_EQ(small.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    SmallButton off("Update", false, {});
    EXPECT_TRUE(near(at(render(off, {80, 30}), 6, 15), QColor(0xEA, 0xEA, 0xEA)));

    Pill pill("Printing", Kel::good());
    QImage pillImage = render(pill, pill.sizeHint());
    QColor wash = at(pillImage, 4, pillImage.height() / 2);
    // The wash is translucent: 31 of 255 is about 12 %. It can be read directly only because
    // `render` starts from a transparent image.
    EXPECT_EQ(wash.alpha(), 31) << name(wash);

    CheckBox on(true), empty(false);
    QImage onImage = render(on, {18, 18}), offImage = render(empty, {18, 18});
    // (3, 3) is inside the box but off the tick. The tick and the outline are thin antialiased
    // strokes, hence the tolerance of 60 for them.
    EXPECT_TRUE(near(at(onImage, 3, 3), Kel::purple(), 4)) << name(at(onImage, 3, 3));
    EXPECT_TRUE(near(at(onImage, 8, 11), Qt::white, 60)) << name(at(onImage, 8, 11)); // the tick
    EXPECT_TRUE(near(at(offImage, 9, 9), Qt::white));
    EXPECT_TRUE(near(at(offImage, 9, 0), QColor(0x88, 0x88, 0x88), 60)) << name(at(offImage, 9, 0));

    // A row that is already on must report the click too; it does not swallow a repeated choice.
    for (bool isOn : {true, false}) {
        int clicks = 0;
        RadioRow row("Follow system", isOn, [&] { ++clicks; });
        // The text may wrap, so the height has to be asked for at the chosen width.
        row.resize(300, row.heightForWidth(300));
        row.show();
        QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(290, row.height() / 2)); // far from ring and text
        EXPECT_EQ(clicks, 1) << isOn;
        QImage image = render(row, row.size());
        QColor middle = at(image, 9, row.height() / 2);
        // The centre of the ring holds a purple dot when on. When off it is not painted at all, so
        // alpha 0 is expected rather than white.
        EXPECT_TRUE(isOn ? near(middle, Kel::purple(), 4) : middle.alpha() == 0) << name(middle);
    }
    // A long text wraps and makes the row taller.
    RadioRow wrapping(QString("A choice with a long explanation ").repeated(4), false, {});
    EXPECT_GT(wrapping.heightForWidth(200), wrapping.heightForWidth(2000));
}

TEST_F(Kit, CardSpansTheWidthWithItsContentAtTheLeadingEdge) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    // Plain `new` is enough for the card and the label: adding them to the layouts gives them
    // parents, and `window` deletes its children when it goes out of scope.
    auto* card = new Card;
    auto* label = new QLabel("Printer");
    // The fixed width keeps the layout from stretching the label, so that its position shows the
    // leading edge while the card takes all 400 pixels.
    label->setFixedWidth(60);
    card->addContent(label);
    layout->addWidget(card);
    window.resize(400, 120);
    window.show();
    // Lets pending layout requests run; the geometry read below is not dependable before that.
    QApplication::processEvents();
    EXPECT_EQ(card->width(), 400);
    EXPECT_EQ(label->x(), 16);
    EXPECT_EQ(label->y(), 12);
    QImage image = render(window, {400, 120});
    EXPECT_TRUE(near(at(image, 200, 6), Qt::white));
    // The card widget is taller than the white surface it paints, so three pixels above its bottom
    // edge nothing is drawn.
    EXPECT_EQ(at(image, 200, card->height() - 3).alpha(), 0); // the space below the card stays empty
}

TEST_F(Kit, LanguageDirectionFollowsTheLanguage) {
    QWidget window;
    LanguageDirection direction(&window);
    EXPECT_EQ(window.layoutDirection(), Qt::LeftToRight);
    // Setting the language is enough to turn the window; no event loop run or call on `direction`
    // is needed. The region in "ar-SA" does not hinder the match with Arabic.
    L10n::shared().setLanguage("ar-SA", {});
    EXPECT_EQ(window.layoutDirection(), Qt::RightToLeft);
    L10n::shared().setLanguage("th", {});
    EXPECT_EQ(window.layoutDirection(), Qt::LeftToRight);
}

TEST_F(Kit, StrokedIconIsScaledIntoItsFrame) {
    // A 24-unit square in a 24 × 24 frame with line width 2: scaled by 22/24 and centred, so the stroke
    // reaches the frame's edge and nothing beyond it.
    QImage image(48, 48, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        // The painter lives in its own block so that it has finished before the image's pixels are
        // read.
        QPainter p(&image);
        paintStrokedIcon(p, QRectF(12, 12, 24, 24), "M 0 0 H 24 V 24 H 0 Z", Qt::black, 2, false);
    }
    // The 12 pixels of margin around the frame exist to catch a stroke that runs over. Scaled by
    // 22/24, the square's edge lies 1 pixel inside the frame, and half the line width of 2 fills
    // exactly that pixel.
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 48; ++x) {
            bool inside = x >= 12 && x < 36 && y >= 12 && y < 36;
            if (!inside) {
                ASSERT_EQ(image.pixelColor(x, y).alpha(), 0) << x << "," << y;
            }
        }
    }
    EXPECT_GT(image.pixelColor(12, 24).alpha(), 200); // the left edge of the stroke
    EXPECT_EQ(image.pixelColor(24, 24).alpha(), 0);   // the middle stays empty
    // fitBounds scales the path's own box: a small square fills the frame.
    QImage fitted(24, 24, QImage::Format_ARGB32);
    fitted.fill(Qt::transparent);
    {
        QPainter p(&fitted);
        // The path's box is 2 × 2 units, so it is scaled by 11 to the 22 pixels inside the stroke.
        // Scaled as a 24-unit drawing it would stay a speck in the middle, and the pixel probed at
        // the left edge would be empty.
        paintStrokedIcon(p, QRectF(0, 0, 24, 24), "M 10 10 h 2 v 2 h -2 z", Qt::black, 2, true);
    }
    EXPECT_GT(fitted.pixelColor(1, 12).alpha(), 200);
}

TEST_F(Kit, CloudAndPlusMatchAnIndependentSvgRenderer) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const int size = 96;
    for (bool plus : {false, true}) {
        // The 24-unit view box maps to 96 pixels, 4 to a unit, so the stroke of 1.9 is 7.6 pixels
        // wide. The glyph painter has to match this width and the round caps and joins.
        std::string svg =
            "<svg xmlns='http://www.w3.org/2000/svg' width='96' height='96' viewBox='0 0 24 24'>"
            "<path fill='none' stroke='#000' stroke-width='1.9' stroke-linecap='round' "
            "stroke-linejoin='round' d='" +
            std::string(kCloudPath) + (plus ? std::string(" ") + kCloudPlusPath : "") + "'/></svg>";
        std::string in = (dir.path() + "/cloud.svg").toStdString(),
                    out = (dir.path() + "/cloud.png").toStdString();
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the converter reads it.
        std::ofstream(in) << svg;
        std::string command = "rsvg-convert -w 96 -h 96 -o '" + out + "' '" + in + "'";
        // Needs rsvg-convert on the PATH; without it the test fails here instead of being skipped.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        QImage reference = QImage(QString::fromStdString(out)).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(reference.size(), QSize(size, size));

        QImage ours(size, size, QImage::Format_ARGB32);
        ours.fill(Qt::transparent);
        {
            QPainter p(&ours);
            paintCloudGlyph(p, {0, 0}, size, Qt::black, plus);
        }
        double sum = 0;
        int covered = 0;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                // Both drawings are black on transparency, so the shape is entirely in the alpha
                // channel and colour need not be compared.
                sum += std::abs(ours.pixelColor(x, y).alpha() - reference.pixelColor(x, y).alpha());
                covered += reference.pixelColor(x, y).alpha() > 128;
            }
        }
        double mean = sum / (size * size);
        // Averaged over 9216 pixels, so the two renderers may antialias edges differently, while a
        // shifted or missing stroke adds up to more.
        EXPECT_LT(mean, 4.0) << "plus " << plus;
        // Two empty images would also have a mean difference of 0; this makes sure there was a
        // shape to match.
        EXPECT_GT(covered, 300) << "the reference drew something";
    }
}

TEST_F(Kit, EveryTextOfEveryLanguageHasItsGlyphs) {
    const QStringList installed = QFontDatabase::families();
    struct Language {
        std::string_view code;
        std::span<const TextEntry> table;
    } languages[] = {
        {"en", Strings::en()}, {"vi", Strings::vi()}, {"zh", Strings::zh()},
        {"my", Strings::my()}, {"hi", Strings::hi()}, {"ar", Strings::ar()},
        {"th", Strings::th()}, {"lo", Strings::lo()}, {"km", Strings::km()},
    };
    for (const auto& language : languages) {
        std::vector<QFontMetrics> fonts;
        for (const QString& family : KitFont::families(language.code)) {
            // Qt quietly replaces a missing family with another font, and the coverage below would
            // then be measured on the wrong one.
            ASSERT_TRUE(installed.contains(family)) << family.toStdString() << " is not installed";
            fonts.emplace_back(QFont(family));
        }
        // One font of the list is enough for a character, as the families serve as fallbacks for
        // each other.
        auto covered = [&](char32_t cp) {
            for (const auto& font : fonts)
                if (font.inFontUcs4(cp))
                    return true;
            return false;
        };
        for (const auto& entry : language.table) {
            // Goes by code points, not UTF-16 units, so a character outside the basic plane is
            // looked up whole and not as two surrogates.
            for (char32_t cp : QString::fromUtf8(entry.text.data(), entry.text.size()).toUcs4()) {
                if (cp == '\n')
                    continue;
                EXPECT_TRUE(covered(cp))
                    << language.code << " " << entry.key << ": U+" << std::hex << int(cp);
            }
        }
    }
}

TEST_F(Kit, GalleryOfTheControlsInEveryLanguage) {
    // Draws every control once per language into one picture (kit-gallery.png in the build folder),
    // for a person to look at; the test checks only that each row drew its button.
    const char* codes[] = {"en", "vi", "zh", "my", "hi", "ar", "th", "lo", "km"};
    const int rowHeight = 64, width = 900;
    QImage gallery(width, rowHeight * 9 + 20, QImage::Format_ARGB32);
    gallery.fill(Kel::tint());
    for (int i = 0; i < 9; ++i) {
        // Must come before the controls are made: L10n::t returns the text of the language current
        // at the call, and the controls keep that string.
        L10n::shared().setLanguage(codes[i], {});
        QWidget row;
        LanguageDirection direction(&row);
        auto* layout = new QHBoxLayout(&row);
        layout->setContentsMargins(10, 10, 10, 10);
        layout->setSpacing(10);
        auto* card = new Card;
        auto* inner = new QWidget;
        auto* innerLayout = new QHBoxLayout(inner);
        innerLayout->setContentsMargins(0, 0, 0, 0);
        innerLayout->setSpacing(8);
        innerLayout->addWidget(
            new KelButton(QString::fromStdString(L10n::t("job.retry")), true, true, 100, {}));
        innerLayout->addWidget(
            new KelButton(QString::fromStdString(L10n::t("common.cancel")), false, true, 80, {}));
        innerLayout->addWidget(new SmallButton(QString::fromStdString(L10n::t("fw.update")), false, {}));
        innerLayout->addWidget(new Pill(QString::fromStdString(L10n::t("job.printing")), Kel::good()));
        innerLayout->addWidget(new CheckBox(i % 2 == 0));
        innerLayout->addWidget(
            new RadioRow(QString::fromStdString(L10n::t("settings.lang.auto")), i % 2 == 1, {}));
        innerLayout->addWidget(new CloudGlyph(22, Kel::purple(), i % 2 == 0));
        card->addContent(inner);
        layout->addWidget(card);
        // A row is 74 high but rows are 64 apart, so neighbours overlap by 10 pixels. The
        // transparent background keeps a row from wiping out the one above, and the last ends at
        // 10 + 8 × 64 + 74 = 596, the gallery's height.
        row.resize(width, rowHeight + 10);
        row.show();
        QApplication::processEvents();
        QImage image(row.size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        row.render(&image, {}, {}, QWidget::DrawChildren);
        QPainter(&gallery).drawImage(0, 10 + i * rowHeight, image);
        // Scans a whole line near the row's middle, because the place of the button depends on the
        // text widths and, in Arabic, on the mirrored layout.
        bool purple = false;
        for (int x = 0; x < image.width() && !purple; ++x)
            purple = near(image.pixelColor(x, 36), Kel::purple(), 3);
        EXPECT_TRUE(purple) << codes[i];
    }
    auto path = std::filesystem::path(VANTREL_BINARY_DIR) / "kit-gallery.png";
    EXPECT_TRUE(gallery.save(QString::fromStdString(path.string())));
}

// A value set from outside -5...5 is kept and drawn where the formula puts it, beyond the
// track's ends, with no thumb at the end tick; a step from there moves one and calls `moved`.
TEST_F(Kit, TickSliderKeepsAValueFromOutsideItsRange) {
    int moved = 0;
    TickSlider slider(-5, 5, 0, [&] { ++moved; });
    std::vector<int> changes;
    // Qt's signal reports changes from any source, while `moved` is for those the slider makes
    // itself; recording both shows the difference.
    QObject::connect(&slider, &QAbstractSlider::valueChanged, [&](int v) { changes.push_back(v); });
    const QColor thumb(0xF0, 0xF0, 0xF0);
    // In a width of 232 the ticks are 22 pixels apart, starting at 6: x = 6 + (value + 5) × 22. So
    // 5 gives 226, 7 gives 270 and -6 gives -16, both of the latter off the widget.
    for (const auto& [value, x] : std::vector<std::pair<int, double>>{{7, 270}, {-6, -16}, {5, 226}}) {
        SCOPED_TRACE(value);
        slider.setValue(value);
        EXPECT_EQ(slider.value(), value);
        const QImage image = render(slider, {232, 28});
        // Asked after `render`, which sets the width that the position is computed from.
        EXPECT_DOUBLE_EQ(slider.thumbX(value), x);
        EXPECT_EQ(near(at(image, 226, 6), thumb), value == 5) << "the thumb at the right end";
        EXPECT_EQ(near(at(image, 6, 6), thumb), false) << "the thumb at the left end";
    }
    EXPECT_EQ(changes, (std::vector<int>{7, -6, 5}));
    EXPECT_EQ(moved, 0) << "set from outside";
    slider.setValue(9);
    // From 9 there is no step up, and the refusal does not call `moved`. The step down goes to 8,
    // one from the kept value, not from the end of the range.
    EXPECT_FALSE(slider.increment());
    EXPECT_TRUE(slider.decrement());
    EXPECT_EQ(slider.value(), 8);
    EXPECT_EQ(moved, 1);
}

// Every change the slider makes itself reaches `moved`, once, with the value it then shows: a
// wheel step over it (up raises it, one step a notch, nothing past the end), a page step, the keys,
// an assistive tool's value (brought within the range); a value set from outside never does.
TEST_F(Kit, TickSliderTellsEveryChangeItMakesItself) {
    std::vector<int> moved;
    // The callback needs the slider it is handed to, so it goes through a pointer filled in after
    // construction. It must not run before that.
    TickSlider* slider = nullptr;
    TickSlider made(-5, 5, 0, [&] { moved.push_back(slider->value()); });
    slider = &made;
    made.resize(232, 28);
    const auto wheel = [&](int notches) {
        // An angle of 120 is one notch of a common wheel. sendEvent delivers at once, so the value
        // can be checked on the next line.
        QWheelEvent event(QPointF(116, 14), made.mapToGlobal(QPointF(116, 14)), QPoint(),
                          QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&made, &event);
    };
    wheel(1);
    EXPECT_EQ(made.value(), 1);
    wheel(-1);
    wheel(-1);
    EXPECT_EQ(made.value(), -1);
    EXPECT_EQ(moved, (std::vector<int>{1, 0, -1}));
    // The page step is one here: -1 becomes 0, and the End key then goes to 5.
    made.triggerAction(QAbstractSlider::SliderPageStepAdd);
    QTest::keyClick(&made, Qt::Key_End);
    for (int i = 0; i < 3; ++i)
        wheel(1); // at the end: no change, nothing told
    EXPECT_EQ(moved, (std::vector<int>{1, 0, -1, 0, 5}));

    made.setValue(7); // from outside, beyond the end
    wheel(1);
    EXPECT_EQ(made.value(), 7) << "a step up from beyond the end goes nowhere";
    wheel(-1);
    // Here the wheel differs from `decrement`: 7 is first brought to the end, 5, and then lowered
    // by one.
    EXPECT_EQ(made.value(), 4) << "a step down starts from the end";
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&made);
    ASSERT_TRUE(accessible && accessible->valueInterface());
    accessible->valueInterface()->setCurrentValue(-9);
    EXPECT_EQ(made.value(), -5);
    made.setValue(2);
    // Only 4 and -5 are new: setting 7 and 2 from outside, and the wheel step that went nowhere,
    // leave no entry.
    EXPECT_EQ(moved, (std::vector<int>{1, 0, -1, 0, 5, 4, -5}));
}

TEST_F(Kit, ScrollBarsShowADarkHandleOnAPaleTrack) {
    // The style applies to the whole application and stays set for tests that run later in this
    // process.
    QApplication::setStyle(QStringLiteral("Fusion"));
    QScrollArea area;
    area.setFrameShape(QFrame::NoFrame);
    // Keeps the bar visible whatever the platform's habit of hiding it, so there is something to
    // grab.
    area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* tall = new QWidget;
    // With 2000 pixels of content in a view of 300 the handle is short, so the probe near the top
    // hits the handle and the one near the bottom hits the track.
    tall->setFixedSize(180, 2000);
    area.setWidget(tall);
    Kel::styleScrollBars(&area);
    area.resize(200, 300);
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    QScrollBar* bar = area.verticalScrollBar();
    const QImage image = bar->grab().toImage();
    // At the top the handle (at least 24 high), the track runs on below it.
    const int x = image.width() / 2;
    const QColor thumb = image.pixelColor(x, 12);
    const QColor track = image.pixelColor(x, image.height() - 20);
    // Lightness runs from 0 to 255; the handle has to be more than 40 darker than the track.
    EXPECT_LT(thumb.lightness() + 40, track.lightness())
        << "handle " << thumb.name().toStdString() << " on track " << track.name().toStdString();
}
