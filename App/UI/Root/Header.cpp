#include "Root/Header.h"

#include "Kit/Icons.h"
#include "Kit/Kel.h"
#include "Kit/KitFont.h"
#include "Root/Flag.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace vantrel {

namespace {

// Seconds from 1970 to 1 January 2001, where the animation cycles are counted from.
constexpr double referenceDate = 978307200.0;

struct Sizes {
    double logoHeight, logoX, logoY;
    double nameX, nameY, nameSize, lineSize;
    double copySize, copyX, copyY;
    double buttonsX, buttonsY, bellPad, langPad;
};

// The model name is fixed Latin text: drawn in the Latin face whatever the language, so scripts
// with tall lines do not push it down.
QFont latin(double size) {
    QFont f;
    f.setFamilies(KitFont::families("en"));
    // Halves round up, so 9.5 becomes 10 and 8.5 becomes 9. The floor of 1 is there because Qt
    // rejects a pixel size of 0 or less.
    f.setPixelSize(std::max(1, static_cast<int>(std::floor(size + 0.5))));
    f.setWeight(QFont::Bold);
    return f;
}

Sizes sizesFor(bool compact) {
    if (compact)
        return {30, 14, 14, 118, 11, 20, 8.5, 10, 12, 8, 8, 10, 2, 2};
    return {36, 16, 24, 140, 20, 24, 9.5, 11, 16, 10, 19, 12, 6, 9};
}

} // namespace

// --- LangButton ---

LangButton::LangButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

void LangButton::set(const std::string& code, const QString& name, bool compact) {
    code_ = code;
    name_ = name;
    compact_ = compact;
    setAccessibleName(name);
    // sizeHint() depends on `compact_`, so the size is fixed only after that is stored.
    setFixedSize(sizeHint());
    update();
}

QSize LangButton::sizeHint() const {
    return compact_ ? QSize(34, 34) : QSize(132, 30);
}

QRectF LangButton::nameRect() const {
    // Padding 10, the flag 22, 6, the name, 6, the triangle 8, padding 10.
    const QRectF r(10 + 22 + 6, 0, 132 - 20 - 22 - 6 - 6 - 8, 30);
    if (layoutDirection() == Qt::RightToLeft)
        return QRectF(width() - r.right(), r.y(), r.width(), r.height());
    return r;
}

// Tries 12.5, 12 and so on down to 9.5, the last half step above three quarters of the full size
// (9.375), and takes the first that fits. If none does, 9.5 stays and paintEvent() shortens the
// name with an ellipsis.
QFont LangButton::nameFont() const {
    QFont font = KitFont::font(12.5);
    const double room = nameRect().width();
    for (double size = 12.5; size >= 12.5 * 0.75 - 1e-9; size -= 0.5) {
        font = KitFont::font(size);
        if (QFontMetricsF(font).horizontalAdvance(name_) <= room)
            break;
    }
    return font;
}

void LangButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor edge = Kel::colorFromHex(0x5A5E185B);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    if (compact_) {
        // The disc leaves 2 pixels free all round in the 34 pixel button. The half pixel
        // adjustment below puts the 1 pixel edge on pixel centres, so it stays sharp.
        const QRectF disc(2, 2, 30, 30);
        p.setPen(QPen(edge, 1));
        p.setBrush(isDown() ? Kel::wash() : QColor(Qt::white));
        p.drawEllipse(disc.adjusted(0.5, 0.5, -0.5, -0.5));
        paintFlag(p, QRectF(disc.center().x() - 9, disc.center().y() - 6, 18, 12), code_);
        return;
    }
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(edge, 1));
    p.setBrush(isDown() ? Kel::wash() : QColor(Qt::white));
    p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    // The row is centred: flag, name (as wide as it needs, within its room), triangle.
    const QFont font = nameFont();
    const QFontMetricsF metrics(font);
    const QString shown = metrics.elidedText(name_, Qt::ElideRight, nameRect().width());
    const double nameWidth = metrics.horizontalAdvance(shown);
    const double rowWidth = 22 + 6 + nameWidth + 6 + 8;
    double x = (width() - rowWidth) / 2;
    // Returns the left edge for the next piece of the row and moves `x` past it; calls with 6 are
    // just gaps. For a name 50 wide the row is 92 and starts at 20, so the flag is drawn at 20, or
    // at 132 - 20 - 22 = 90 when mirrored.
    auto place = [&](double w) {
        const double at = rtl ? width() - x - w : x;
        x += w;
        return at;
    };
    paintFlag(p, QRectF(place(22), 8, 22, 14), code_);
    place(6);
    const double nameX = place(nameWidth);
    p.setFont(font);
    p.setPen(Kel::colorFromHex(0xFF333333));
    p.drawText(QRectF(nameX, 0, nameWidth + 1, 30), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
               shown);
    place(6);
    const double triangleX = place(8);
    QPainterPath triangle = svgPainterPath(kTriangleDownPath);
    // Shrinks the path from a 24 unit box to 8 pixels. The top at 11 centres it in the height of
    // 30.
    QTransform fit;
    fit.translate(triangleX, 11);
    fit.scale(8.0 / 24, 8.0 / 24);
    p.setPen(Qt::NoPen);
    p.setBrush(Kel::deep());
    p.drawPath(fit.map(triangle));
}

// --- Header ---

Header::Header(Actions actions, SecondsClock clock, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)), clock_(std::move(clock)),
      logo_(QStringLiteral(":/root/KelLogo.svg")) {
    setFixedHeight(height);
    // Qt does not clear the area before painting, so paintEvent() has to cover all of it; the
    // background layer does.
    setAttribute(Qt::WA_OpaquePaintEvent);
    jobs_ = new HeaderButton(
        Panel::jobs, 0, Kel::colorFromHex(0xFF8A808C), 30,
        [this] {
            if (actions_.onJobs)
                actions_.onJobs();
        },
        this);
    bell_ = new HeaderButton(
        Panel::bell, 0, Kel::colorFromHex(0xFFE53935), 30,
        [this] {
            if (actions_.onBell)
                actions_.onBell();
        },
        this);
    lang_ = new LangButton(this);
    QObject::connect(lang_, &QAbstractButton::clicked, this, [this] {
        if (actions_.onLang)
            actions_.onLang();
    });
    timer_ = new FrameTimer(this, frameMs);
    lang_->set("en", QStringLiteral("English"), false);
    layOut();
}

// One pass takes 9 seconds and runs from -120 to width + 120. At width 900 and half way through, x
// is 1140 * 0.5 - 120 = 450. The sheen reaches from 30 left of x to 46 right of it, so it is
// outside the header at both ends and its jump back is not seen. fmod() keeps the sign, so a time
// before the reference date needs the added 1.
double Header::sheenX(double width, double seconds) {
    const double p = std::fmod(seconds - referenceDate, 9.0) / 9.0;
    const double phase = p < 0 ? p + 1 : p;
    return (width + 240) * phase - 120;
}

void Header::set(const Fields& fields) {
    fields_ = fields;
    jobs_->setCount(fields.jobsCount);
    jobs_->setBadge(Kel::colorFromHex(fields.jobsHand ? Palette::busy : 0xFF8A808C));
    bell_->setCount(fields.bellCount);
    lang_->set(fields.langCode, QString::fromStdString(fields.langName), compact());
    layOut();
    update();
}

// Mirrors a rectangle within the header: at width 900, one at x = 16 and 96 wide moves to 900 -
// 112 = 788.
QRectF Header::visual(const QRectF& r) const {
    if (layoutDirection() != Qt::RightToLeft)
        return r;
    return QRectF(width() - r.right(), r.y(), r.width(), r.height());
}

QRectF Header::logoRect() const {
    const Sizes s = sizesFor(compact());
    // The width follows from the picture's own proportions; if the picture did not load, 96 x 36
    // stands in for them.
    const QSizeF natural = logo_.isValid() ? QSizeF(logo_.defaultSize()) : QSizeF(96, 36);
    const double w = natural.width() * s.logoHeight / natural.height();
    return visual(QRectF(s.logoX, s.logoY, w, s.logoHeight));
}

// As wide as the wider of the two lines. The height holds both lines and the gap of 2, which
// paintLayers() uses in the same way, so the two have to change together.
QRectF Header::nameRect() const {
    const Sizes s = sizesFor(compact());
    const QFontMetricsF big(latin(s.nameSize));
    const QFontMetricsF small(latin(s.lineSize));
    const double w = std::max(big.horizontalAdvance(QStringLiteral("VANTREL")),
                              small.horizontalAdvance(QStringLiteral("MONO LASER PRINTER")));
    return visual(QRectF(s.nameX, s.nameY, std::ceil(w), big.height() + 2 + small.height()));
}

QFont Header::copyrightFont() const {
    return KitFont::font(sizesFor(compact()).copySize);
}

QRectF Header::copyrightRect() const {
    const Sizes s = sizesFor(compact());
    const QFontMetricsF metrics(copyrightFont());
    const double w = std::ceil(metrics.horizontalAdvance(QString::fromStdString(fields_.copyright)));
    const double h = metrics.height();
    return visual(QRectF(width() - s.copyX - w, height - s.copyY - h, w, h));
}

void Header::layOut() {
    const Sizes s = sizesFor(compact());
    // A resize gets here without set(), so the button may still have the other form; it is
    // corrected before its size is used below.
    if (lang_->compact() != compact())
        lang_->set(fields_.langCode, QString::fromStdString(fields_.langName), compact());
    // From the trailing edge: language button, bell, jobs; centred on one row.
    const QSize langSize = lang_->sizeHint();
    const double rowHeight = std::max(30, langSize.height());
    double right = width() - s.buttonsX;
    // Places widgets from the trailing edge inwards, `right` being the edge still free. In the
    // wide layout at width 900 the language button takes 749 to 881, the bell 710 to 740 and the
    // jobs button 674 to 704. In the compact one the row is 34 high, so the round buttons sit 2
    // pixels lower to stay centred.
    auto put = [&](QWidget* w, QSize size, double padLeading) {
        const QRectF r(right - size.width(), s.buttonsY + (rowHeight - size.height()) / 2, size.width(),
                       size.height());
        w->setGeometry(visual(r).toRect());
        right = r.left() - padLeading;
    };
    put(lang_, langSize, s.langPad);
    put(bell_, QSize(30, 30), s.bellPad);
    put(jobs_, QSize(30, 30), 0);
    // The round buttons' faces are where they were put; their frames reach out for the badge.
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // Reads the geometry put() has just set as the face and replaces it with the larger frame, so
    // it has to run exactly once after each placing.
    for (HeaderButton* button : {bell_, jobs_})
        button->setGeometry(HeaderButton::frameFor(button->geometry(), rtl));
    jobs_->raise(); // its badge lies over the bell's frame
}

void Header::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOut();
}

void Header::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The buttons are placed by hand and not by a Qt layout, so a change of direction does not
    // move them by itself.
    if (event->type() == QEvent::LayoutDirectionChange)
        layOut();
}

void Header::mousePressEvent(QMouseEvent* event) {
    // QWidget's own handler is not called, since it would ignore the press and the release might
    // then not arrive here.
    pressed_ = event->button() == Qt::LeftButton;
}

void Header::mouseReleaseEvent(QMouseEvent* event) {
    // A press that is dragged out and released outside the header does not count.
    const bool click =
        pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    if (click && actions_.onBackground)
        actions_.onBackground();
}

// Paints one of the two layers: the gradient with its rings, or the logo with the texts. The rings
// do not go through visual(), so they keep their place in both directions.
void Header::paintLayers(QPainter& p, bool background) const {
    const double w = width();
    const double h = height;
    if (background) {
        QLinearGradient gradient(QPointF(0, 0), QPointF(w, 0.9 * h));
        gradient.setColorAt(0, Kel::deep());
        gradient.setColorAt(1, Kel::purple());
        p.fillRect(QRectF(0, 0, w, h), gradient);
        p.setPen(QPen(QColor(255, 255, 255, 30), 2));
        p.setBrush(Qt::NoBrush);
        for (double r : {14.0, 29.0, 44.0, 59.0})
            p.drawEllipse(QPointF(w - 190, 43), r, r);
        return;
    }
    if (logo_.isValid())
        const_cast<QSvgRenderer&>(logo_).render(&p, logoRect());
    const Sizes s = sizesFor(compact());
    const QRectF name = nameRect();
    const QFont big = latin(s.nameSize);
    const QFont small = latin(s.lineSize);
    // Leading alignment turns to the right only if the painter itself is set to right-to-left,
    // which paintEvent() does for the layers.
    const Qt::Alignment leading = Qt::AlignLeading | Qt::AlignTop;
    p.setFont(big);
    p.setPen(Qt::white);
    const double bigHeight = QFontMetricsF(big).height();
    p.drawText(QRectF(name.x(), name.y(), name.width(), bigHeight), leading | Qt::TextSingleLine,
               QStringLiteral("VANTREL"));
    p.setFont(small);
    p.setPen(Kel::colorFromHex(0xDCFFFFFF));
    p.drawText(QRectF(name.x(), name.y() + bigHeight + 2, name.width(), QFontMetricsF(small).height()),
               leading | Qt::TextSingleLine, QStringLiteral("MONO LASER PRINTER"));
    p.setFont(copyrightFont());
    p.setPen(Kel::colorFromHex(0xB8FFFFFF));
    p.drawText(copyrightRect(), Qt::AlignCenter | Qt::TextSingleLine,
               QString::fromStdString(fields_.copyright));
}

void Header::paintEvent(QPaintEvent*) {
    // The band and the logo with the texts are drawn once per size, direction and text; a frame
    // draws them with the sheen between.
    const double dpr = devicePixelRatioF();
    // Whatever paintLayers() depends on and can change has to be in this key, or an old picture
    // stays on show. The height is fixed and therefore left out.
    const QString key = QString::number(width()) + "|" + QString::number(dpr) + "|" +
                        QString::number(layoutDirection()) + "|" + QString::fromStdString(fields_.copyright) +
                        "|" + QString::number(compact());
    if (key != layersKey_) {
        layersKey_ = key;
        for (bool background : {true, false}) {
            QImage& layer = background ? back_ : front_;
            // The image has real pixels, 1350 across for a width of 900 at a ratio of 1.5. Setting
            // the ratio before the painter opens lets paintLayers() go on in logical units. A new
            // QImage holds undefined pixels, so it is cleared first.
            layer = QImage(size() * dpr, QImage::Format_ARGB32_Premultiplied);
            layer.setDevicePixelRatio(dpr);
            layer.fill(Qt::transparent);
            QPainter lp(&layer);
            lp.setRenderHint(QPainter::Antialiasing);
            lp.setLayoutDirection(layoutDirection());
            paintLayers(lp, background);
        }
    }
    QPainter p(this);
    // The order makes the sheen pass over the band but behind the logo and the texts.
    p.drawImage(0, 0, back_);
    p.setRenderHint(QPainter::Antialiasing);
    const double x0 = sheenX(width(), clock_());
    QPainterPath sheen;
    // A slanted strip, 46 wide at the top and the bottom, with its lower edge shifted 30 to the
    // left.
    sheen.moveTo(x0, 0);
    sheen.lineTo(x0 + 46, 0);
    sheen.lineTo(x0 + 16, height);
    sheen.lineTo(x0 - 30, height);
    sheen.closeSubpath();
    p.fillPath(sheen, Kel::colorFromHex(0x12FFFFFF));
    p.drawImage(0, 0, front_);
}

} // namespace vantrel
