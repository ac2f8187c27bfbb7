// Whether a text from outside (a device's, printer's or file's name) shows as it is wherever a
// widget tree shows it: a label that holds it is plain text (a rich one holds it only escaped), a
// tool tip holds it only escaped, and buttons, fields, list rows and window titles show any text
// as it is, and so do the widgets that paint their text themselves (`painted` reads it). The walk
// covers the given widgets, all their children and the top-level widgets (message boxes, menus)
// that are open.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::test {

// A name that a rich-text label would draw as a link and a picture.
inline const std::string markupName = R"(<a href="x">y</a><img src="z">)"; // NOLINT(cert-err58-cpp)

struct ShownAsText {
    int shown = 0;                   // places that show the text as it is
    std::vector<std::string> faults; // places that would read it as markup
};

using PaintedText = std::function<std::optional<QString>(const QWidget*)>;

inline ShownAsText shownAsText(const QList<QWidget*>& roots, const std::string& text,
                               const PaintedText& painted = {}) {
    const QString raw = QString::fromStdString(text);
    const QString escaped = raw.toHtmlEscaped();
    ShownAsText out;
    QList<QWidget*> all;
    for (QWidget* root : roots) {
        all.append(root);
        all.append(root->findChildren<QWidget*>());
    }
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && !all.contains(top)) {
            all.append(top);
            all.append(top->findChildren<QWidget*>());
        }
    }
    const auto where = [](const QWidget* w, const char* what) {
        return std::string(what) + " of " + w->metaObject()->className() + " '" +
               w->objectName().toStdString() + "'";
    };
    for (QWidget* w : all) {
        if (const auto* label = qobject_cast<QLabel*>(w)) {
            const QString shownText = label->text();
            const bool plain = label->textFormat() == Qt::PlainText ||
                               (label->textFormat() == Qt::AutoText && !Qt::mightBeRichText(shownText));
            if (shownText.contains(raw)) {
                if (plain)
                    ++out.shown;
                else
                    out.faults.push_back(where(w, "rich text") + ": " + shownText.toStdString());
            } else if (!plain && shownText.contains(escaped)) {
                ++out.shown;
            }
        } else if (const auto* button = qobject_cast<QAbstractButton*>(w)) {
            out.shown += button->text().contains(raw) ? 1 : 0;
        } else if (const auto* field = qobject_cast<QLineEdit*>(w)) {
            out.shown += field->text().contains(raw) ? 1 : 0;
        } else if (const auto* edit = qobject_cast<QPlainTextEdit*>(w)) {
            out.shown += edit->toPlainText().contains(raw) ? 1 : 0;
        } else if (const auto* list = qobject_cast<QListWidget*>(w)) {
            for (int i = 0; i < list->count(); ++i)
                out.shown += list->item(i)->text().contains(raw) ? 1 : 0;
        } else if (const auto* combo = qobject_cast<QComboBox*>(w)) {
            for (int i = 0; i < combo->count(); ++i)
                out.shown += combo->itemText(i).contains(raw) ? 1 : 0;
        }
        if (painted) {
            if (const auto drawn = painted(w))
                out.shown += drawn->contains(raw) ? 1 : 0;
        }
        if (w->isWindow())
            out.shown += w->windowTitle().contains(raw) ? 1 : 0;
        // A tool tip is rich text whenever it looks like it.
        if (w->toolTip().contains(raw))
            out.faults.push_back(where(w, "tool tip") + ": " + w->toolTip().toStdString());
    }
    return out;
}

} // namespace vantrel::test
