// Qt's own words and the direction of its windows follow the app's language: the "Print a file"
// open panel made offscreen in English, in Arabic (Qt's table, right to left), back in English after
// a switch, in Chinese (Qt's table by another name) and in the languages Qt has no table for.
#include "Shell/PrintFileSetup.h"
#include "Shell/QtLanguage.h"
#include "Support/TempDir.h"
#include "Text/L10n.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QMimeDatabase>
#include <fstream>
#include <gtest/gtest.h>
#include <set>

using namespace vantrel;

namespace {

struct PanelLanguage {
    explicit PanelLanguage(const char* code) { L10n::shared().setLanguage(code, {}); }
    ~PanelLanguage() { L10n::shared().setLanguage("en", {}); }
};

bool hasLatinLetter(const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// Every word of the panel that Qt puts there: labels, buttons and their tips, the actions of its
// context menu, the column headers, the side bar's places and the "Look in" list; never the app's
// own (the title, "Print"), the names of files and folders (paths, the side bar's folders) or the
// filters (the app's own and the MIME database's).
std::set<std::string> qtWords(QFileDialog& panel) {
    std::set<QString> skip{QString::fromStdString(L10n::t("file.title")),
                           QString::fromStdString(L10n::t("file.print"))};
    for (const QUrl& url : panel.sidebarUrls())
        skip.insert(QFileInfo(url.toLocalFile()).fileName());
    std::set<std::string> words;
    const auto add = [&](const QString& text) {
        QString plain = text;
        plain.remove(u'&');
        if (!plain.isEmpty() && !plain.contains(u'/') && !skip.count(plain))
            words.insert(plain.toStdString());
    };
    for (auto* label : panel.findChildren<QLabel*>())
        add(label->text());
    for (auto* button : panel.findChildren<QAbstractButton*>()) {
        add(button->text());
        add(button->toolTip());
    }
    for (auto* action : panel.findChildren<QAction*>())
        add(action->text());
    for (auto* header : panel.findChildren<QHeaderView*>()) {
        for (int i = 0; header->model() && i < header->model()->columnCount(); ++i)
            add(header->model()->headerData(i, Qt::Horizontal).toString());
    }
    if (auto* sidebar = panel.findChild<QListView*>(QStringLiteral("sidebar"))) {
        for (int i = 0; i < sidebar->model()->rowCount(); ++i)
            add(sidebar->model()->index(i, 0).data().toString());
    }
    if (auto* lookIn = panel.findChild<QComboBox*>(QStringLiteral("lookInCombo"))) {
        for (int i = 0; i < lookIn->count(); ++i)
            add(lookIn->itemText(i));
    }
    return words;
}

struct OpenPanel {
    std::unique_ptr<QFileDialog> panel = PrintFileSetup::openPanel();
    explicit OpenPanel(const std::filesystem::path& folder) {
        panel->setDirectory(QString::fromStdString(folder.string()));
        panel->resize(760, 480);
        panel->show();
        QApplication::processEvents();
    }
    QWidget* child(const char* name) const { return panel->findChild<QWidget*>(QString::fromLatin1(name)); }
    // The first entry of the file type list: the one of PDF documents after the app's own.
    QString pdfFilter() const { return panel->nameFilters().value(1); }
};

} // namespace

TEST(QtLanguage, theOpenPanelSpeaksArabicRightToLeftAndFollowsEverySwitch) {
    test::TempDir dir;
    std::ofstream(dir / "1.pdf") << "%PDF-1.4\n";
    PanelLanguage english("en");
    const QtLanguage qt;

    std::set<std::string> englishWords;
    QString englishPdf;
    {
        OpenPanel open(dir.path());
        EXPECT_EQ(open.panel->layoutDirection(), Qt::LeftToRight);
        englishWords = qtWords(*open.panel);
        englishPdf = open.pdfFilter();
        for (const char* word : {"Look in:", "File name:", "Files of type:", "Cancel", "Computer", "Name",
                                 "Size", "Type", "Date Modified"})
            EXPECT_TRUE(englishWords.count(word)) << word << " is among Qt's words";
    }

    L10n::shared().setLanguage("ar", {});
    EXPECT_EQ(qt.loaded(), "ar");
    EXPECT_EQ(QApplication::layoutDirection(), Qt::RightToLeft);
    {
        OpenPanel open(dir.path());
        EXPECT_EQ(open.panel->windowTitle().toStdString(), L10n::t("file.title"));
        const std::set<std::string> arabic = qtWords(*open.panel);
        EXPECT_EQ(arabic.size(), englishWords.size());
        for (const std::string& word : arabic) {
            if (hasLatinLetter(word))
                EXPECT_FALSE(englishWords.count(word)) << word << " is Qt's English";
        }
        EXPECT_NE(open.pdfFilter(), englishPdf) << "MIME descriptions in the language too";
        // The kinds by their names alone: patterns after right-to-left words come apart.
        auto* types = open.panel->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        ASSERT_TRUE(types);
        EXPECT_EQ(types->itemText(0).toStdString(), L10n::t("file.title"));
        for (int i = 0; i < types->count(); ++i)
            EXPECT_FALSE(types->itemText(i).contains(u'(')) << types->itemText(i).toStdString();
        // Right to left: each label stands right of its field, the side bar right of the list.
        EXPECT_EQ(open.panel->layoutDirection(), Qt::RightToLeft);
        const auto x = [&](const char* name) {
            return open.child(name)->mapTo(open.panel.get(), QPoint()).x();
        };
        EXPECT_GT(x("lookInLabel"), x("lookInCombo"));
        EXPECT_GT(x("fileNameLabel"), x("fileNameEdit"));
        EXPECT_GT(x("fileTypeLabel"), x("fileTypeCombo"));
        EXPECT_GT(x("sidebar"), x("stackedWidget"));
        // The buttons carry no picture beside their words: Qt 6.4's styles push the words of such
        // a button against its far edge when the window reads right to left.
        for (QAbstractButton* button : open.panel->findChild<QDialogButtonBox*>()->buttons())
            EXPECT_TRUE(button->icon().isNull()) << button->text().toStdString();
    }

    // Back to English after a switch: Qt's words and the direction follow.
    L10n::shared().setLanguage("en", {});
    {
        OpenPanel open(dir.path());
        EXPECT_EQ(qtWords(*open.panel), englishWords);
        EXPECT_EQ(open.panel->layoutDirection(), Qt::LeftToRight);
        const auto x = [&](const char* name) {
            return open.child(name)->mapTo(open.panel.get(), QPoint()).x();
        };
        EXPECT_LT(x("lookInLabel"), x("lookInCombo"));
    }
}

// Chinese finds Qt's table under its territory's name; a language Qt has no table for keeps Qt's
// English words, left to right.
TEST(QtLanguage, everyLanguageFindsQtsTableOrFallsBackQuietly) {
    test::TempDir dir;
    const QtLanguage qt;
    std::set<std::string> englishWords;
    {
        PanelLanguage english("en");
        englishWords = qtWords(*OpenPanel(dir.path()).panel);
    }
    for (const auto& language : L10n::languages) {
        const std::string code(language.code);
        SCOPED_TRACE(code);
        PanelLanguage chosen(code.c_str());
        if (code != "en") // English is the words of Qt's code: its table is optional
            EXPECT_EQ(qt.loaded(), code == "ar" || code == "zh" ? code : "");
        OpenPanel open(dir.path());
        const std::set<std::string> words = qtWords(*open.panel);
        if (code == "zh")
            EXPECT_FALSE(words.count("Look in:")) << "Qt's Chinese";
        else if (code != "ar")
            EXPECT_EQ(words, englishWords) << "Qt's English words";
        EXPECT_EQ(open.panel->layoutDirection(), code == "ar" ? Qt::RightToLeft : Qt::LeftToRight);
    }
}
