/*
 * Builds and reads the one-line JSON header of a print job, and tells a document's kind from its
 * first bytes. Writing goes through encode(), which puts the line together by hand; reading goes
 * through headerObject(), which bounds and parses the line before decode() or announcedSize()
 * picks members out of it. Both readers take the size from sizeOf(), so they agree on which sizes
 * are acceptable. Unusable input gives an empty optional or a default rather than an exception.
 * The functions share no mutable state, so they need no order of calls.
 */
#include "SpoolWire/SpoolWire.h"

#include "Base/Utf8.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace vantrel::SpoolWire {

namespace {

using Json = nlohmann::json;

constexpr std::size_t maxTitleCharacters = 120;

bool isHorizontalSpace(UChar32 c) {
    return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR;
}

// Works on whole code points from both ends, so multi-byte blanks such as U+00A0 and U+3000 go
// too. Each scan moves its bound only after the character has proved to be a blank, which leaves
// the first other character in place.
std::string_view trimmedHorizontalSpace(std::string_view s) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto length = static_cast<std::int32_t>(s.size());
    std::int32_t begin = 0;
    while (begin < length) {
        std::int32_t next = begin;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (!isHorizontalSpace(c))
            break;
        begin = next;
    }
    std::int32_t end = length;
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 c;
        // Passing `begin` as the lower limit keeps the backward scan out of what the first loop
        // has already trimmed; an all-blank text ends with begin == end and gives an empty view.
        U8_PREV(bytes, begin, previous, c);
        if (!isHorizontalSpace(c))
            break;
        end = previous;
    }
    return s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

// Appends `s` as a JSON string. Besides what JSON requires, a solidus is
// written as "\/".
void appendJsonString(std::string& out, std::string_view s) {
    static constexpr char digits[] = "0123456789abcdef";
    out += '"';
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '/':
            out += "\\/";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += digits[c >> 4];
                out += digits[c & 0xf];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

// A JSON number as a 64-bit integer: fractions cut toward zero, values
// outside the range held at its ends. Strings, booleans and the rest give nothing.
std::optional<std::int64_t> integerOf(const Json& value) {
    using Limits = std::numeric_limits<std::int64_t>;
    // is_number_integer() is also true for unsigned values, so these are excluded here and get
    // their own range check below.
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(Limits::max()) ? Limits::max() : static_cast<std::int64_t>(u);
    }
    if (value.is_number_float()) {
        const double d = std::trunc(value.get<double>());
        if (std::isnan(d))
            return std::nullopt;
        // 2^63 is the first double past the largest int64, and casting it would be undefined.
        // -2^63 itself fits, hence the strict comparison below.
        if (d >= 0x1p63)
            return Limits::max();
        if (d < -0x1p63)
            return Limits::min();
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::optional<std::int64_t> integerMember(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end())
        return std::nullopt;
    return integerOf(*it);
}

std::string stringMember(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return {};
    return it->get<std::string>();
}

// The string under `key` when it is exactly one of `allowed`; nothing otherwise.
std::optional<std::string> oneOf(const Json& object, const char* key,
                                 std::initializer_list<std::string_view> allowed) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    const auto& text = it->get_ref<const std::string&>();
    if (std::find(allowed.begin(), allowed.end(), text) == allowed.end())
        return std::nullopt;
    return text;
}

// The header line parsed as a JSON object, or nothing.
std::optional<Json> headerObject(std::string_view line) {
    if (line.size() > static_cast<std::size_t>(maxHeader))
        return std::nullopt;
    // The line limit also bounds the nesting, and the parser keeps its own stack.
    Json json = Json::parse(line.begin(), line.end(), nullptr, /*allow_exceptions=*/false);
    // With exceptions off, malformed text yields a discarded value, which is not an object either,
    // so this one test covers both cases.
    if (!json.is_object())
        return std::nullopt;
    return json;
}

// integerOf() has already cut and clamped the number: 0.9 arrives as 0 and 1e300 as the int64
// maximum, and both fall outside the range.
std::optional<std::int64_t> sizeOf(const Json& object) {
    const auto size = integerMember(object, "size");
    if (!size || *size < 1 || *size > maxSize)
        return std::nullopt;
    return size;
}

} // namespace

std::string_view rawValue(Route route) {
    return route == Route::usb ? "usb" : "wifi";
}

std::optional<Route> routeFromRaw(std::string_view text) {
    if (text == "wifi")
        return Route::wifi;
    if (text == "usb")
        return Route::usb;
    return std::nullopt;
}

Route routeOfDeviceUri(std::optional<std::string_view> uri) {
    if (!uri)
        return Route::wifi;
    std::string lower(*uri);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    const std::string_view text = lower;
    const bool usb = text.starts_with("vantrel:") && text.ends_with("/usb");
    return usb ? Route::usb : Route::wifi;
}

std::size_t characterPrefixLength(std::string_view s, std::size_t count) {
    if (s.size() <= count)
        return s.size(); // every character takes at least one byte
    UErrorCode status = U_ZERO_ERROR;
    UText* text = utext_openUTF8(nullptr, s.data(), static_cast<std::int64_t>(s.size()), &status);
    // ICU calls do nothing once `status` holds an error, so the three set-up calls are checked
    // together below.
    UBreakIterator* breaks = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    ubrk_setUText(breaks, text, &status);
    std::size_t end = s.size();
    if (U_SUCCESS(status)) {
        // Boundaries in a UTF-8 UText are byte offsets, so one can serve directly as the length.
        // For "e", a two-byte combining accent and "x", a count of 1 gives 3. UBRK_DONE means the
        // text ran out first, and `end` keeps the full size.
        std::int32_t boundary = ubrk_first(breaks);
        for (std::size_t n = 0; n < count && boundary != UBRK_DONE; ++n)
            boundary = ubrk_next(breaks);
        if (boundary != UBRK_DONE)
            end = static_cast<std::size_t>(boundary);
    } else {
        // Without the break rules, count code points.
        std::int32_t offset = 0;
        for (std::size_t n = 0; n < count && offset < static_cast<std::int32_t>(s.size()); ++n)
            U8_FWD_1(s.data(), offset, static_cast<std::int32_t>(s.size()));
        end = static_cast<std::size_t>(offset);
    }
    ubrk_close(breaks);
    utext_close(text);
    return end;
}

std::string cleanTitle(std::string_view title) {
    // The order matters: the scans below expect valid UTF-8, and line breaks must be blanks before
    // trimming so that those at the ends disappear. " \r\nReport\n" becomes "Report".
    std::string text = repairUtf8(title);
    for (char& c : text) {
        if (c == '\r' || c == '\n')
            c = ' ';
    }
    const std::string_view trimmed = trimmedHorizontalSpace(text);
    if (trimmed.empty() || trimmed == "(stdin)")
        return "document";
    return std::string(trimmed.substr(0, characterPrefixLength(trimmed, maxTitleCharacters)));
}

std::string encode(const Header& header) {
    // Checked up front because appendJsonString() copies bytes from 0x80 up as they are, so a bad
    // string would spoil the whole line. The substitute has no "v", which is why decode() turns it
    // down.
    if (!isValidUtf8(header.title) || !isValidUtf8(header.user) || !isValidUtf8(header.cupsJob) ||
        !isValidUtf8(header.paper.value_or("")) || !isValidUtf8(header.turn.value_or(""))) {
        return "{}\n";
    }
    std::string line;
    line.reserve(96 + header.title.size() + header.user.size() + header.cupsJob.size());
    // The ascending key order is kept by the order of these statements alone. A new member has to
    // be inserted at its alphabetical place, as the optional "paper" and "turn" are.
    line += "{\"copies\":";
    line += std::to_string(header.copies);
    line += ",\"job\":";
    appendJsonString(line, header.cupsJob);
    if (header.paper) {
        line += ",\"paper\":";
        appendJsonString(line, *header.paper);
    }
    line += ",\"route\":";
    appendJsonString(line, rawValue(header.route));
    line += ",\"size\":";
    line += std::to_string(header.size);
    line += ",\"title\":";
    appendJsonString(line, header.title);
    if (header.turn) {
        line += ",\"turn\":";
        appendJsonString(line, *header.turn);
    }
    line += ",\"user\":";
    appendJsonString(line, header.user);
    line += ",\"v\":1}\n";
    return line;
}

std::optional<Header> decode(std::string_view line) {
    try {
        const auto object = headerObject(line);
        if (!object)
            return std::nullopt;
        // A missing or non-numeric "v" gives an empty optional, which also differs from 1.
        // Version, route and size are mandatory; the members read after them fall back to
        // defaults.
        if (integerMember(*object, "v") != 1)
            return std::nullopt;
        const auto routeMember = object->find("route");
        if (routeMember == object->end() || !routeMember->is_string())
            return std::nullopt;
        const auto route = routeFromRaw(routeMember->get_ref<const std::string&>());
        if (!route)
            return std::nullopt;
        const auto size = sizeOf(*object);
        if (!size)
            return std::nullopt;

        Header header;
        header.route = *route;
        header.size = *size;
        const auto copies = integerMember(*object, "copies").value_or(1);
        // Copies are held within 1 to 99 instead of refusing the job: 0 becomes 1, 250 becomes 99,
        // and a missing count is 1.
        header.copies = copies < 2 ? 1 : copies > 99 ? 99 : copies;
        header.title = stringMember(*object, "title");
        header.user = stringMember(*object, "user");
        header.cupsJob = stringMember(*object, "job");
        // An unknown paper or turn is dropped and the job still goes through, as if the member had
        // not been sent.
        header.paper = oneOf(*object, "paper", {"A4", "A5", "A6", "B5", "Letter"});
        header.turn = oneOf(*object, "turn", {"portrait", "landscape"});
        return header;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::int64_t> announcedSize(std::string_view line) {
    try {
        const auto object = headerObject(line);
        if (!object)
            return std::nullopt;
        return sizeOf(*object);
    } catch (...) {
        return std::nullopt;
    }
}

bool isPdfStart(std::string_view start) {
    // The whole marker must lie inside the window, so with 1024 bytes the last offset that counts
    // is 1019.
    return start.substr(0, pdfHeaderWindow).find("%PDF-") != std::string_view::npos;
}

std::optional<Content> contentOf(std::string_view start) {
    using namespace std::string_view_literals;
    const auto at = [&](std::size_t offset, std::string_view magic) {
        // The length test must come first, because substr() throws when the offset lies past the
        // end.
        return start.size() >= offset + magic.size() && start.substr(offset, magic.size()) == magic;
    };
    // A picture's signature stands at its very start; a PDF's header may come later.
    if (at(0, "\xff\xd8\xff"sv))
        return Content::jpeg;
    if (at(0, "\x89PNG\r\n\x1a\n"sv))
        return Content::png;
    if (at(0, "GIF87a"sv) || at(0, "GIF89a"sv))
        return Content::gif;
    // "BM" and the size of one of the bitmap info headers, so that a text beginning "BM" is none.
    if (at(0, "BM"sv) && start.size() >= 18) {
        // The size is a little-endian 32-bit number after the 14-byte file header, hence the 18
        // bytes required above. Bytes 28 00 00 00 in hex give 40. The casts stop bytes from 0x80
        // up from being sign-extended.
        const auto infoSize =
            static_cast<std::uint8_t>(start[14]) | static_cast<std::uint8_t>(start[15]) << 8 |
            static_cast<std::uint8_t>(start[16]) << 16 | static_cast<std::uint8_t>(start[17]) << 24;
        if (infoSize == 12 || infoSize == 40 || infoSize == 52 || infoSize == 56 || infoSize == 64 ||
            infoSize == 108 || infoSize == 124)
            return Content::bmp;
    }
    // The sv literals carry their length, so the zero byte is part of the comparison; a plain C
    // string would end before it.
    if (at(0, "II*\0"sv) || at(0, "MM\0*"sv))
        return Content::tiff;
    // Bytes 4 to 7 hold the RIFF length, which varies from file to file and is not compared.
    if (at(0, "RIFF"sv) && at(8, "WEBP"sv))
        return Content::webp;
    for (const auto brand :
         {"heic"sv, "heix"sv, "hevc"sv, "hevx"sv, "heim"sv, "heis"sv, "mif1"sv, "msf1"sv}) {
        // The first four bytes are the box length and are skipped. Only the major brand at offset
        // 8 is compared, so other "ftyp" files, such as videos, do not match.
        if (at(4, "ftyp"sv) && at(8, brand))
            return Content::heif;
    }
    // Tested last because it searches the window: a JPEG with "%PDF-" somewhere in its first 1024
    // bytes remains a JPEG.
    if (isPdfStart(start))
        return Content::pdf;
    return std::nullopt;
}

std::string_view suffix(Content content) {
    switch (content) {
    case Content::pdf:
        return ".pdf";
    case Content::jpeg:
        return ".jpg";
    case Content::png:
        return ".png";
    case Content::gif:
        return ".gif";
    case Content::bmp:
        return ".bmp";
    case Content::tiff:
        return ".tif";
    case Content::webp:
        return ".webp";
    case Content::heif:
        return ".heic";
    }
    // Reached only by a value outside the enumeration; the switch has no default, so compilers can
    // warn when a new kind lacks a case.
    return ".pdf";
}

} // namespace vantrel::SpoolWire
