/*
 * Builds the join dialog with two faces, entry and success, and redraws them from a JoinModel
 * whenever the model signals a change. Input goes one way: the field, the picture button, Return
 * and the buttons call the model, and redraw() then brings the widgets in line with it. While the
 * collision question is up, Add and Cancel serve as yes and no. Each redraw ends by fitting the
 * dialog's height to the visible face. watch() ties sheets to the shell's join requests and keeps
 * at most one current sheet.
 */
#include "Remote/JoinSheet.h"

#include "Kit/Icons.h"
#include "Kit/Kel.h"
#include "Kit/KitButton.h"
#include "Kit/KitFont.h"
#include "Remote/OfficeRules.h"
#include "Remote/OfficeViews.h"
#include "Remote/QrImage.h"
#include "ShellModel/Shell.h"
#include "Text/L10n.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QVBoxLayout>
#include <cmath>

namespace vantrel {

namespace {

using OfficeViews::qs;
using OfficeViews::txt;

// A viewfinder around a small QR pattern, in purple.
class ScanGlyph : public QWidget {
public:
    explicit ScanGlyph(QWidget* parent) : QWidget(parent) { setFixedSize(18, 18); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Kel::purple(), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // The 1.6 wide pen reaches 0.8 to each side, so strokes at 1 and 17 stay inside the 18
        // pixel widget.
        const double e = 1, f = 17, c = 5;
        // Each entry is a corner and the directions in which its two strokes run inwards: from
        // (17, 1) with (-1, 1) they end at (12, 1) and (17, 6).
        for (auto [x, y, dx, dy] : {std::tuple{e, e, 1, 1}, std::tuple{f, e, -1, 1}, std::tuple{e, f, 1, -1},
                                    std::tuple{f, f, -1, -1}}) {
            p.drawLine(QPointF(x, y), QPointF(x + dx * c, y));
            p.drawLine(QPointF(x, y), QPointF(x, y + dy * c));
        }
        p.fillRect(QRectF(5.5, 5.5, 3, 3), Kel::purple());
        p.fillRect(QRectF(9.5, 9.5, 3, 3), Kel::purple());
        p.fillRect(QRectF(9.5, 5.5, 1.5, 1.5), Kel::purple());
    }
};

std::optional<std::filesystem::path> openPanel(QWidget* parent) {
    QStringList patterns;
    // Asks Qt for the formats it can read here, so the panel's filter follows the installed image
    // plugins.
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        patterns << "*." + QString::fromLatin1(format);
    const QString file = QFileDialog::getOpenFileName(parent, txt("scan.image"), QString(),
                                                      txt("scan.image") + " (" + patterns.join(' ') + ")");
    // Qt returns an empty name when the user cancels.
    if (file.isEmpty())
        return std::nullopt;
    return std::filesystem::path(file.toStdString());
}

} // namespace

JoinSheet::JoinSheet(RemoteFace remote, std::optional<std::string> link, Hooks hooks, QWidget* parent)
    : QDialog(parent), model_(std::make_unique<JoinModel>(remote, std::move(link))),
      hooks_(std::move(hooks)) {
    // Missing hooks get their defaults here, so showEvent() and pickImage() can call them without
    // a check.
    if (!hooks_.pickFile)
        hooks_.pickFile = openPanel;
    if (!hooks_.clipboard)
        hooks_.clipboard = []() -> std::optional<std::string> {
            const QString text = QApplication::clipboard()->text();
            if (text.isEmpty())
                return std::nullopt;
            return text.toStdString();
        };
    auto* col = OfficeViews::sheetColumn(this, txt("join.title"), 520);
    col->addWidget(OfficeViews::label(txt("join.title"), 16, true, Palette::deep, true, this));
    col->addSpacing(6);

    // The success face.
    done_ = new QWidget(this);
    auto* doneCol = OfficeViews::column(done_);
    doneMsg_ =
        OfficeViews::named(OfficeViews::label("", 13, true, OfficeColor::okGreen, true, done_), "doneMsg");
    doneCol->addWidget(doneMsg_);
    doneCol->addSpacing(18);
    auto* doneRow = OfficeViews::row(10);
    doneRow->addStretch(1);
    // Ends with accept(), the close button with reject(). Both emit finished, which is where
    // watch() clears the request.
    use_ = OfficeViews::addButton(
        doneRow, "use", txt("remote.mine.use"), true, true, 150,
        [this] {
            model_->useJoined();
            accept();
        },
        done_);
    OfficeViews::addButton(
        doneRow, "close", txt("dlg.close"), false, true, 100, [this] { reject(); }, done_);
    doneCol->addLayout(doneRow);
    col->addWidget(done_);

    // The entry face.
    entry_ = new QWidget(this);
    auto* entryCol = OfficeViews::column(entry_);
    entryCol->addWidget(
        OfficeViews::label(txt("remote.paste.hint"), 12.5, false, Palette::muted, true, entry_));
    entryCol->addSpacing(10);
    field_ = new QPlainTextEdit(entry_);
    field_->setObjectName("field");
    field_->setFont(KitFont::font(12));
    // Tab moves on to the next control instead of putting a tab character into the link.
    field_->setTabChangesFocus(true);
    // A link has no spaces to break at, so lines may break at any character.
    field_->setWordWrapMode(QTextOption::WrapAnywhere);
    const int line = QFontMetrics(field_->font()).lineSpacing();
    field_->setFixedHeight(2 * line + fieldChrome());
    // Lets eventFilter() see Return before the field turns it into a line break.
    field_->installEventFilter(this);
    // The comparison ends the round trip: setText() makes the model emit, redraw() finds field and
    // model equal, and the field is not written again.
    QObject::connect(field_, &QPlainTextEdit::textChanged, this, [this] {
        const std::string now = field_->toPlainText().toStdString();
        if (now != model_->text())
            model_->setText(now);
        fitField();
    });
    entryCol->addWidget(field_);
    entryCol->addSpacing(12);
    auto* picture = new QPushButton(entry_);
    picture_ = picture;
    picture->setObjectName("picture");
    picture->setFlat(true);
    picture->setCursor(Qt::PointingHandCursor);
    picture->setStyleSheet("QPushButton{border:none;padding:0;}");
    // The button has no text of its own; the glyph and the two labels lie in a layout inside it.
    auto* pictureRow = new QHBoxLayout(picture);
    pictureRow->setContentsMargins(0, 0, 0, 0);
    pictureRow->setSpacing(10);
    pictureRow->addWidget(new ScanGlyph(picture), 0, Qt::AlignTop);
    auto* pictureTexts = new QVBoxLayout;
    pictureTexts->setSpacing(1);
    pictureTexts->addWidget(OfficeViews::label(txt("scan.image"), 13, true, Palette::purple, false, picture));
    pictureTexts->addWidget(
        OfficeViews::label(txt("scan.image.sub"), 12, false, Palette::muted, false, picture));
    pictureRow->addLayout(pictureTexts, 1);
    // A push button's size hint counts its own text and icon, not a layout inside it, so the
    // height must come from the row.
    picture->setMinimumHeight(pictureRow->sizeHint().height());
    QObject::connect(picture, &QPushButton::clicked, this, [this] { pickImage(); });
    entryCol->addWidget(picture);
    entryCol->addSpacing(10);
    msg_ = OfficeViews::named(OfficeViews::label("", 12.5, false, Palette::info, true, entry_), "msg");
    entryCol->addWidget(msg_);
    entryCol->addSpacing(16);
    auto* buttons = OfficeViews::row(10);
    buttons->addStretch(1);
    // During the collision question this only answers no and the sheet stays open with its text;
    // otherwise it closes the sheet.
    cancel_ = OfficeViews::addButton(
        buttons, "cancel", txt("remote.cancel"), false, true, 100,
        [this] {
            if (model_->asking())
                model_->answerTaken(false);
            else
                reject();
        },
        entry_);
    add_ = OfficeViews::addButton(
        buttons, "add", txt("remote.paste.add"), true, true, 120,
        [this] {
            if (model_->asking())
                model_->answerTaken(true);
            else
                model_->join();
        },
        entry_);
    entryCol->addLayout(buttons);
    col->addWidget(entry_);

    // Connected once all widgets exist, since redraw() touches both faces. The call after it gives
    // the new sheet its first face and height.
    listen_ = model_->changed.connect([this] { redraw(); });
    redraw();
}

JoinSheet::~JoinSheet() = default;

void JoinSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Runs at each showing; the model acts on the first one only.
    model_->start(hooks_.clipboard());
}

bool JoinSheet::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Covers the main Return key and the keypad's Enter. With Shift held the key goes on to
        // the field and breaks the line there.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            !(key->modifiers() & Qt::ShiftModifier)) {
            if (model_->asking())
                model_->answerTaken(true);
            else
                model_->join();
            // Marks the key as handled, so the field does not insert a line break as well.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void JoinSheet::pickImage() {
    // The button is disabled while a join runs, but this method is public and can be called
    // without it.
    if (model_->joining())
        return;
    const auto file = hooks_.pickFile(this);
    if (!file)
        return;
    // The field is not touched here: the model takes the text, emits, and redraw() writes it into
    // the field.
    model_->picked(QrImage::read(*file));
}

void JoinSheet::fitField() {
    // Two to four lines, as the text wraps in the field's width.
    QTextDocument* doc = field_->document();
    // Before the first layout the viewport can be too narrow to wrap sensibly, so 450 stands in
    // for widths up to 50.
    doc->setTextWidth(field_->viewport()->width() > 50 ? field_->viewport()->width() : 450);
    // Counts lines as wrapped, not paragraphs: a link in one block that wraps twice counts three.
    // A block without a layout or lines yet counts as one.
    int lines = 0;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        lines += b.layout() ? std::max(1, b.layout()->lineCount()) : 1;
    // Up to four lines show whole, without a scroll bar; a longer text scrolls.
    field_->setVerticalScrollBarPolicy(lines > 4 ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // Clamped only after the scroll bar is chosen, which needs the true count: six lines turn the
    // bar on and give a height of four.
    lines = std::clamp(lines, 2, 4);
    field_->setFixedHeight(lines * QFontMetrics(field_->font()).lineSpacing() + fieldChrome());
}

// The two outlines add up to 2.4 and are rounded up to 3. With Qt's usual document margin of 4 the
// sum is 8 + 12 + 3 = 23.
int JoinSheet::fieldChrome() const {
    // The document's margin above and below, the padding (6 each) and the outline (1.2 each).
    return static_cast<int>(std::ceil(2 * field_->document()->documentMargin())) + 12 + 3;
}

void JoinSheet::fitHeight() {
    // The faces change the height: the column's height at the fixed width, once laid out anew.
    // The faces' own layouts first (their requests would only come with the next turn of the event
    // loop); adjustSize alone keeps a stale guess for the wrapping labels.
    for (QWidget* face : {entry_, done_})
        face->layout()->activate();
    // Drops the cached sizes, so that activate() works them out again from the face now visible.
    layout()->invalidate();
    layout()->activate();
    // Wrapping labels need more height the narrower they are, so the height is asked for at the
    // present width, which stays as it is.
    resize(width(), layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width())
                                                  : layout()->totalSizeHint().height());
}

void JoinSheet::redraw() {
    const JoinModel& m = *model_;
    const bool joined = m.joined().has_value();
    done_->setVisible(joined);
    entry_->setVisible(!joined);
    if (joined) {
        doneMsg_->setText(qs(m.msg()));
        use_->setVisible(m.offersUse());
    } else {
        // Written only when it differs, because setPlainText() moves the cursor to the start and
        // drops the undo history, which would disturb typing.
        if (field_->toPlainText().toStdString() != m.text()) {
            // Keeps this write from coming back through textChanged as if the user had typed it.
            // That handler's fitField() is held back too, hence the call below.
            const QSignalBlocker quiet(field_);
            field_->setPlainText(qs(m.text()));
        }
        fitField();
        field_->setStyleSheet(QString("QPlainTextEdit{background:white;color:%1;border:1.2px solid %2;"
                                      "border-radius:8px;padding:6px 8px;}")
                                  .arg(Kel::ink().name(), (m.bad() ? Kel::bad() : Kel::purple()).name()));
        msg_->setText(qs(m.msg()));
        msg_->setVisible(!m.msg().empty());
        Kel::setTextColor(msg_, m.bad() ? Kel::bad() : Kel::info());
        // Picture and Add are locked during a join. Cancel is not, so the sheet can still be
        // closed.
        picture_->setEnabled(!m.joining());
        add_->setEnabled(!m.joining());
    }
    // Last, since it measures what the lines above have shown, hidden and filled.
    fitHeight();
}

Connection JoinSheet::watch(Shell& shell, RemoteFace remote, std::function<QWidget*()> host, Hooks hooks) {
    // Shared by the observer and each sheet's finished handler. The QPointer turns null by itself
    // when its sheet is deleted.
    auto current = std::make_shared<QPointer<JoinSheet>>();
    return shell.join.observe(
        [&shell, remote, host = std::move(host), hooks, current](const std::optional<JoinAsk>& ask) {
            // A sheet goes when its request is withdrawn or replaced by one with another id. The
            // same id leaves it open, with what the user typed.
            if (*current && (!ask || (*current)->property("askId").toString().toStdString() != ask->id)) {
                JoinSheet* old = *current;
                // Emptied before the deletion, so a late finished signal of the old sheet no
                // longer matches and cannot clear the newer request.
                current->clear();
                old->deleteLater();
            }
            if (!ask || *current)
                return;
            auto* sheet = new JoinSheet(remote, ask->link, hooks, host ? host() : nullptr);
            sheet->setProperty("askId", QString::fromStdString(ask->id));
            sheet->setAttribute(Qt::WA_DeleteOnClose);
            *current = sheet;
            QObject::connect(sheet, &QDialog::finished, sheet, [&shell, current, sheet] {
                if (*current == sheet) {
                    current->clear();
                    // Comes after the slot is emptied, so an observer run for the empty request
                    // finds no sheet to delete.
                    shell.join.set(std::nullopt);
                }
            });
            // open() returns at once, unlike exec(), so the observer is not held up while the
            // sheet is on screen.
            sheet->open();
        });
}

} // namespace vantrel
