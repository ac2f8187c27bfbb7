/*
 * Splits the job's option text into a map of names and values, then looks up a paper and a turn in
 * that map. Backend::run does this only for a document that is not a PDF, and puts both results in
 * the header it sends. No error is reported: odd text still parses, and an option with no match
 * gives nothing.
 */
#include "vantrel-backend/JobOptions.h"

#include <cctype>
#include <utility>

namespace vantrel::JobOptions {

namespace {

// Names in the paper table must be lower case, as they are compared with this result. The cast
// keeps bytes above 0x7f from reaching tolower as negative numbers, which is undefined.
std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

std::map<std::string, std::string> read(std::string_view text) {
    std::map<std::string, std::string> options;
    std::size_t i = 0;
    // Reads text[i] unchecked, so test i against the size first.
    const auto blank = [&] {
        return text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r';
    };
    while (i < text.size()) {
        while (i < text.size() && blank())
            ++i;
        std::string name;
        while (i < text.size() && !blank() && text[i] != '=')
            name += text[i++];
        std::string value = "true";
        if (i < text.size() && text[i] == '=') {
            ++i;
            value.clear();
            char quote = 0;
            // Blanks inside quotes belong to the value; an unclosed quote runs to the end of the
            // text.
            while (i < text.size() && (quote != 0 || !blank())) {
                const char c = text[i++];
                // Works inside quotes too; a backslash that ends the text is kept as itself.
                if (c == '\\' && i < text.size())
                    value += text[i++];
                else if (quote == 0 && (c == '\'' || c == '"'))
                    quote = c;
                else if (c == quote)
                    quote = 0;
                else
                    value += c;
            }
        }
        // "=x" has its value consumed, then is dropped here.
        if (!name.empty())
            options[name] = value;
    }
    return options;
}

std::optional<std::string> paperOf(const std::map<std::string, std::string>& options) {
    static constexpr std::pair<std::string_view, std::string_view> names[] = {
        {"a4", "A4"},
        {"iso_a4_210x297mm", "A4"},
        {"a5", "A5"},
        {"iso_a5_148x210mm", "A5"},
        {"a6", "A6"},
        {"iso_a6_105x148mm", "A6"},
        {"isob5", "B5"},
        {"b5", "B5"},
        {"iso_b5_176x250mm", "B5"},
        {"letter", "Letter"},
        {"na_letter_8.5x11in", "Letter"},
    };
    // An unknown PageSize falls through to media.
    for (const char* key : {"PageSize", "media"}) {
        const auto it = options.find(key);
        if (it == options.end())
            continue;
        // media may list a size with a source and a type: "Letter,Tray1".
        std::string_view rest = it->second;
        // The first known piece wins: "Tray1,A5" fails on "tray1", then gives "A5".
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            const std::string name = lowered(rest.substr(0, comma));
            for (const auto& [given, paper] : names) {
                if (name == given)
                    return std::string(paper);
            }
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
    }
    return std::nullopt;
}

std::optional<std::string> turnOf(const std::map<std::string, std::string>& options) {
    const auto it = options.find("orientation-requested");
    if (it != options.end()) {
        if (it->second == "4" || it->second == "5")
            return "landscape";
        if (it->second == "3" || it->second == "6")
            return "portrait";
    }
    // Reached when orientation-requested is absent or not 3 to 6; a bare "landscape" was stored as
    // "true".
    const auto flag = options.find("landscape");
    if (flag != options.end() && flag->second == "true")
        return "landscape";
    return std::nullopt;
}

} // namespace vantrel::JobOptions
