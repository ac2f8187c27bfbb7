/*
 * Holds one language code for the whole process and answers questions about texts, locales and
 * numbers from it. setLanguage reduces a request, or the system's preference, to one of the listed
 * codes, stores it under the mutex and then calls the observers. Lookups read the code afresh on
 * each call, so a text fetched earlier stays in the old language until its holder asks again.
 * Texts come from the code's own table and then from the English one, while the locale id derived
 * from the same code steers ICU's formatting.
 */
#include "Text/L10n.h"

#include "Base/FormatDouble.h"
#include "Text/Strings.h"

#include <algorithm>
#include <cstdlib>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>

namespace vantrel {

// Codes must be lower case, because setLanguage lowers the request before comparing. A new
// language also needs a row in kLocaleIds, or its numbers and plural rules follow en_US.
const std::array<L10n::Language, 9> L10n::languages = {{
    {"en", "English"},
    {"vi", "Tiếng Việt"},
    {"zh", "中文"},
    {"my", "မြန်မာ"},
    {"hi", "हिन्दी"},
    {"ar", "العربية"},
    {"th", "ไทย"},
    {"lo", "ລາວ"},
    {"km", "ខ្មែរ"},
}};

namespace {

struct LocaleId {
    std::string_view code;
    std::string_view id;
};

// Arabic, Lao and Khmer keep Latin digits; Thai keeps the Gregorian calendar.
constexpr LocaleId kLocaleIds[] = {
    {"vi", "vi_VN"},
    {"zh", "zh_Hans_CN"},
    {"my", "my_MM"},
    {"hi", "hi_IN"},
    {"ar", "ar_IQ@numbers=latn"},
    {"th", "th_TH@calendar=gregorian;numbers=latn"},
    {"lo", "lo_LA@numbers=latn"},
    {"km", "km_KH@numbers=latn"},
};

// "vi_VN.UTF-8@euro" -> "vi_VN"; "C" and "POSIX" -> "".
std::string localeName(std::string_view value) {
    // With neither mark present, end is npos and substr keeps the whole value.
    auto end = value.find_first_of(".@");
    std::string name(value.substr(0, end));
    if (name == "C" || name == "POSIX")
        return {};
    return name;
}

} // namespace

L10n& L10n::shared() {
    static L10n instance;
    return instance;
}

// Lists the user's languages, best first: the entries of LANGUAGE, then the locale's own.
// LANG=vi_VN.UTF-8 with LANGUAGE=zh_CN:en gives zh_CN, en, vi_VN; LC_ALL=C gives an empty list
// whatever LANGUAGE holds.
std::vector<std::string> L10n::systemLanguages(const Getenv& getenv) {
    auto get = [&](const char* name) -> std::string_view {
        const char* v = getenv(name);
        return v ? std::string_view(v) : std::string_view();
    };
    std::string_view locale;
    // The first variable that is not empty decides, so an empty LC_ALL counts as unset and the
    // next one is read.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        locale = get(name);
        if (!locale.empty())
            break;
    }
    std::string localeLanguage = localeName(locale);
    std::vector<std::string> result;
    // gettext ignores LANGUAGE while the locale is "C": the user asked for untranslated texts.
    bool plain = !locale.empty() && localeLanguage.empty();
    if (!plain) {
        std::string_view list = get("LANGUAGE");
        while (!list.empty()) {
            auto colon = list.find(':');
            std::string entry = localeName(list.substr(0, colon));
            if (!entry.empty())
                result.push_back(std::move(entry));
            // Once no colon is left the view becomes empty, which ends the loop; empty entries, as
            // in "vi::en", are skipped above.
            list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
        }
    }
    if (!localeLanguage.empty())
        result.push_back(std::move(localeLanguage));
    return result;
}

std::vector<std::string> L10n::systemLanguages() {
    return systemLanguages([](const char* name) { return std::getenv(name); });
}

void L10n::setLanguage(std::string_view requested) {
    auto preferred = systemLanguages();
    setLanguage(requested, preferred);
}

void L10n::setLanguage(std::string_view requested, std::span<const std::string> preferred) {
    std::string text(requested);
    // An empty request means "follow the system": the first preferred entry alone is considered,
    // and English is taken when there is none.
    if (text.empty())
        text = preferred.empty() ? "en" : preferred.front();
    // Lowers ASCII letters only, so the result does not depend on the C locale.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : char(c); });
    std::string chosen = "en";
    for (const auto& language : languages) {
        // A prefix is enough, so "zh_hans_cn" and "zh-tw" both choose "zh". A request that matches
        // no code leaves "en".
        if (text.starts_with(language.code)) {
            chosen = language.code;
            break;
        }
    }
    // Observers are copied under the lock and called after it is released, so one of them may call
    // code(), observe() or unobserve() without blocking on the mutex. One removed after the copy
    // was made still gets this call.
    std::vector<Observer> observers;
    {
        std::lock_guard lock(mutex_);
        code_ = chosen;
        for (const auto& entry : observers_)
            observers.push_back(entry.second);
    }
    for (const auto& observer : observers)
        observer(chosen);
}

std::string L10n::code() const {
    std::lock_guard lock(mutex_);
    return code_;
}

int L10n::observe(Observer observer) {
    std::lock_guard lock(mutex_);
    int token = nextToken_++;
    observers_.emplace_back(token, std::move(observer));
    return token;
}

void L10n::unobserve(int token) {
    std::lock_guard lock(mutex_);
    std::erase_if(observers_, [token](const auto& entry) { return entry.first == token; });
}

// Nothing is returned only when both the current table and the English one lack the key; t() then
// shows the key itself.
std::optional<std::string> L10n::tryT(std::string_view key) {
    if (const auto* text = Strings::find(Strings::table(shared().code()), key))
        return std::string(*text);
    if (const auto* text = Strings::find(Strings::en(), key))
        return std::string(*text);
    return std::nullopt;
}

std::string L10n::t(std::string_view key) {
    if (auto text = tryT(key))
        return std::move(*text);
    return std::string(key);
}

std::string L10n::fill(std::string text, std::initializer_list<std::string> args) {
    return fill(std::move(text), std::span<const std::string>(args.begin(), args.size()));
}

std::string L10n::fill(std::string text, std::span<const std::string> args) {
    std::size_t index = 0;
    for (const auto& arg : args) {
        std::string placeholder = "{" + std::to_string(index++) + "}";
        std::size_t at = 0;
        while ((at = text.find(placeholder, at)) != std::string::npos) {
            text.replace(at, placeholder.size(), arg);
            // Skipping past the inserted value keeps an argument that itself contains "{0}" from
            // being replaced again without end.
            at += arg.size();
        }
    }
    return text;
}

std::string L10n::argumentText(double value) {
    return formatDouble(value);
}

std::string L10n::localeFor(std::string_view code) {
    for (const auto& entry : kLocaleIds) {
        if (entry.code == code)
            return std::string(entry.id);
    }
    // English has no row in the table and gets its locale here, as does any unknown code.
    return "en_US";
}

std::string L10n::locale() {
    return localeFor(shared().code());
}

std::string L10n::number(std::int64_t value) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale(L10n::locale().c_str());
    auto formatted = icu::number::NumberFormatter::withLocale(locale).formatInt(value, status);
    std::string text;
    // One status covers both the formatting and the conversion to text; if either fails, the plain
    // digits are returned.
    if (U_SUCCESS(status))
        formatted.toString(status).toUTF8String(text);
    if (U_FAILURE(status) || text.empty())
        return std::to_string(value);
    return text;
}

bool L10n::rightToLeft() {
    return shared().code() == "ar";
}

std::string_view L10n::headline(std::string_view text) {
    // Cuts at the first en dash with a space on each side: "Paper jam – open the cover" gives
    // "Paper jam". A dash at the very start would leave nothing, so the whole text is kept. The
    // result is a view into the argument, which must outlive it.
    auto at = text.find(" \u2013 ");
    if (at == std::string_view::npos || at == 0)
        return text;
    return text.substr(0, at);
}

} // namespace vantrel
