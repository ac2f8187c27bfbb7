// Text lookup and the current language.
//
// Every text the app shows is looked up by a key: in the table of the current language, else in
// English, else the key itself is shown. Texts carry numbered placeholders ({0}, {1}, {2}) that `t`
// fills from its arguments. The current language is one of nine codes; the app sets it once at
// start-up from the saved choice and again whenever the user picks another language. Views observe
// it and redraw. This class stores nothing itself.
//
// Threads: the app calls `setLanguage` and the observers on the main thread; lookups may come from any
// thread (the code is read under a lock, the tables are constant data).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vantrel {

class L10n {
public:
    struct Language {
        std::string_view code;
        std::string_view nativeName;
    };
    // The nine languages in the order the language panel lists them and `setLanguage` tests them.
    static const std::array<Language, 9> languages;

    // The one instance, with the code "en" until someone sets a language.
    static L10n& shared();

    // Picks the language for `requested`: an empty request follows the system (the first of
    // `systemLanguages()`, else "en"); otherwise the first code, in the order of `languages`, with
    // which the lower-cased request begins ("zh-Hans-CN" -> "zh", "vi_VN" -> "vi"); "en" when none
    // matches. Observers are told even when the code does not change.
    void setLanguage(std::string_view requested);
    // The same with the system's preferred languages given (tests).
    void setLanguage(std::string_view requested, std::span<const std::string> preferred);

    std::string code() const;

    // Observers of the current code; called after every `setLanguage`, on the caller's thread.
    using Observer = std::function<void(const std::string& code)>;
    int observe(Observer observer);
    void unobserve(int token);

    // The system's preferred languages, from LANGUAGE (a colon-separated list), then the first set of
    // LC_ALL, LC_MESSAGES and LANG, as gettext reads them: encodings and modifiers dropped ("vi_VN.UTF-8"
    // -> "vi_VN"), "C" and "POSIX" skipped (and LANGUAGE ignored when the locale is "C"). The variable
    // reader is injectable.
    using Getenv = std::function<const char*(const char*)>;
    static std::vector<std::string> systemLanguages(const Getenv& getenv);
    static std::vector<std::string> systemLanguages();

    // The text of `key` in the current language, else in English, else `key` itself.
    static std::string t(std::string_view key);
    // The same, then "{i}" is replaced by the i-th argument (from 0): integers as plain decimal digits,
    // texts as they are, doubles as the platform writes them. A placeholder without an argument stays.
    template <class... Args> static std::string t(std::string_view key, const Args&... args) {
        return fill(t(key), {argumentText(args)...});
    }
    // The lookup of `t` without the last fallback: nothing when no table holds `key`.
    static std::optional<std::string> tryT(std::string_view key);

    // Replaces every "{i}" in `text` with `args[i]`, one argument after the other.
    static std::string fill(std::string text, std::initializer_list<std::string> args);
    static std::string fill(std::string text, std::span<const std::string> args);

    // `value` in the decimal style of the current locale, with its grouping ("1,000,000").
    static std::string number(std::int64_t value);

    // The ICU locale identifier of the current code ("en_US" for English): dates and numbers use it.
    static std::string locale();
    static std::string localeFor(std::string_view code);

    // True while the current language is written right to left (Arabic).
    static bool rightToLeft();

    // The title of a "title – advice" text: the text before the first " – " when that stands after the
    // start, else the whole text.
    static std::string_view headline(std::string_view text);

private:
    static std::string argumentText(std::string_view text) { return std::string(text); }
    static std::string argumentText(const std::string& text) { return text; }
    static std::string argumentText(const char* text) { return text; }
    static std::string argumentText(double value);
    template <class Int>
    requires std::is_integral_v<Int>
    static std::string argumentText(Int value) { return std::to_string(value); }

    mutable std::mutex mutex_;
    std::string code_ = "en";
    std::vector<std::pair<int, Observer>> observers_;
    int nextToken_ = 1;
};

} // namespace vantrel
