// Qt's own words and the direction of every window follow the app's language: Qt's table of the
// language (qtbase_<lang>.qm from QLibraryInfo::TranslationsPath: the open panel's "Look in:",
// "Cancel", column headers and "Computer"), the application's layout direction (new windows, the
// open panel and every menu, the tray's among them, take it; so does a painter's text) and the
// default locale (MIME type descriptions in the panel's filter list, a desktop's tray menu) are set
// for the current language at once and again after every language switch. A language Qt has no
// table for (Vietnamese, Burmese, Hindi, Thai, Lao, Khmer) keeps Qt's English words, quietly.
// Main actor only; one object for the life of the app. Destroying it removes the
// table and gives back the direction and locale it found.
#pragma once

#include <QLocale>
#include <QTranslator>
#include <Qt>
#include <filesystem>
#include <memory>
#include <string>

namespace vantrel {

class QtLanguage {
public:
    explicit QtLanguage(std::filesystem::path tables = folder());
    ~QtLanguage();
    QtLanguage(const QtLanguage&) = delete;
    QtLanguage& operator=(const QtLanguage&) = delete;

    // Qt's folder of its own tables (QLibraryInfo::TranslationsPath).
    static std::filesystem::path folder();
    // The Qt locale of a language code ("ar" -> ar_IQ, "zh" -> zh_CN), as the app's texts use it.
    static QLocale localeOf(const std::string& code);

    // The language whose Qt table is loaded now; empty when Qt has none for it.
    const std::string& loaded() const { return loaded_; }

private:
    void apply(const std::string& code);

    std::filesystem::path tables_;
    std::unique_ptr<QTranslator> translator_;
    std::string code_;   // the language applied last
    std::string loaded_; // the language of translator_
    Qt::LayoutDirection direction_;
    QLocale locale_;
    int token_ = 0;
};

} // namespace vantrel
