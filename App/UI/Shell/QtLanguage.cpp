/*
 * Sets Qt's process-wide locale, direction and translator from the app's language. The direction
 * and locale are recorded before the first `apply` changes them, and the destructor unsubscribes
 * before it puts them back.
 */
#include "Shell/QtLanguage.h"

#include "Text/L10n.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLibraryInfo>

namespace vantrel {

std::filesystem::path QtLanguage::folder() {
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath).toStdString();
}

QLocale QtLanguage::localeOf(const std::string& code) {
    std::string id = L10n::localeFor(code);
    // "ar_IQ@numbers=latn" becomes "ar_IQ"; without an "@", find gives npos and the whole id
    // stays.
    id = id.substr(0, id.find('@')); // ICU's keywords (a numbering system) mean nothing to Qt
    return QLocale(QString::fromStdString(id));
}

QtLanguage::QtLanguage(std::filesystem::path tables)
    : tables_(std::move(tables)), direction_(QGuiApplication::layoutDirection()), locale_(QLocale()) {
    apply(L10n::shared().code());
    token_ = L10n::shared().observe([this](const std::string& code) { apply(code); });
}

QtLanguage::~QtLanguage() {
    L10n::shared().unobserve(token_);
    if (translator_)
        QCoreApplication::removeTranslator(translator_.get());
    QGuiApplication::setLayoutDirection(direction_);
    QLocale::setDefault(locale_);
}

void QtLanguage::apply(const std::string& code) {
    const QLocale locale = localeOf(code);
    // The locale first: the tables' installation tells every window, which may then redraw.
    QLocale::setDefault(locale);
    QGuiApplication::setLayoutDirection(L10n::rightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    if (code == code_)
        return;
    code_ = code;
    auto next = std::make_unique<QTranslator>();
    const bool found = next->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                                  QString::fromStdString(tables_.string()));
    // The old table goes even when the new one did not load, so no words of the previous language
    // remain.
    if (translator_)
        QCoreApplication::removeTranslator(translator_.get());
    translator_.reset();
    loaded_.clear();
    if (found && QCoreApplication::installTranslator(next.get())) {
        // Qt does not own an installed translator, so `translator_` must keep it alive until it is
        // removed.
        translator_ = std::move(next);
        loaded_ = code;
    }
}

} // namespace vantrel
