// The names and the order of the printers the directory knows.
#include "Base/Ascii.h"
#include "Discovery/PrinterDirectory.h"

#include <algorithm>
#include <memory>
#include <set>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace vantrel {

namespace {

// NFC, spaces and tabs trimmed (line breaks stay), then plain case folding: two
// names are the same name when these forms are equal.
icu::UnicodeString sameNameForm(const std::string& name) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(name);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    // If ICU cannot supply the normalizer, or normalizing fails, the text goes on uncomposed; it
    // is still trimmed and folded.
    if (U_SUCCESS(status)) {
        icu::UnicodeString composed = nfc->normalize(text, status);
        if (U_SUCCESS(status))
            text = composed;
    }
    int32_t start = 0, end = text.length();
    while (start < end && (text[start] == u' ' || text[start] == u'\t'))
        ++start;
    while (end > start && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    icu::UnicodeString trimmed(text, start, end - start);
    return trimmed.foldCase(U_FOLD_CASE_DEFAULT);
}

// The user's locale, letters compared without their case.
std::unique_ptr<icu::Collator> nameCollator() {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getDefault(), status));
    // Without a collator entries() still works: after the chosen printer it sorts by serial alone.
    if (U_FAILURE(status))
        return nullptr;
    // Secondary strength still tells accents apart but lets "Lab" and "lab" compare equal;
    // entries() then settles the tie by serial.
    collator->setStrength(icu::Collator::SECONDARY);
    return collator;
}

// The last `count` characters of a UTF-8 text (whole code points).
std::string lastCharacters(const std::string& text, int count) {
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    const int32_t length = u.countChar32();
    if (length <= count)
        return text;
    // moveIndex32 turns a count of code points into a UTF-16 index, so the cut never splits a
    // surrogate pair. With 6 characters and a count of 4 it lands 2 characters in.
    const int32_t from = u.moveIndex32(0, length - count);
    std::string out;
    icu::UnicodeString(u, from).toUTF8String(out);
    return out;
}

std::size_t characterCount(const std::string& text) {
    return static_cast<std::size_t>(icu::UnicodeString::fromUTF8(text).countChar32());
}

} // namespace

// Merges network and cable printers into one list, names each and sorts them. The network records
// are copied under the lock and used after it is released, because nameOf() reaches sameName(),
// which takes the same lock.
std::vector<PrinterDirectory::Entry> PrinterDirectory::entries() const {
    std::vector<std::string> cable;
    for (const std::string& serial : cable_ ? cable_() : std::vector<std::string>{})
        cable.push_back(asciiUpper(serial));
    std::vector<std::string> serials;
    std::map<std::string, BoardInfo> net;
    {
        std::lock_guard guard(lock_);
        net = net_;
    }
    serials.reserve(net.size() + cable.size());
    for (const auto& [serial, record] : net)
        serials.push_back(serial);
    // Skips serials already listed, so a printer on both network and cable gets one entry, and so
    // does a serial the cable reports twice.
    for (const std::string& serial : cable)
        if (std::find(serials.begin(), serials.end(), serial) == serials.end())
            serials.push_back(serial);
    const std::string chosen = asciiUpper(chosen_ ? chosen_() : std::string());

    std::vector<Entry> out;
    for (const std::string& serial : serials) {
        auto it = net.find(serial);
        std::optional<BoardInfo> record = it == net.end() ? std::nullopt : std::optional(it->second);
        const bool onCable = std::find(cable.begin(), cable.end(), serial) != cable.end();
        // Named before the entry is built, because the record is moved away there.
        std::string name = nameOf(serial, record);
        out.push_back(Entry{serial, std::move(record), onCable, std::move(name)});
    }

    auto collator = nameCollator();
    std::stable_sort(out.begin(), out.end(), [&](const Entry& a, const Entry& b) {
        if ((a.serial == chosen) != (b.serial == chosen))
            return a.serial == chosen;
        if (collator) {
            UErrorCode status = U_ZERO_ERROR;
            const UCollationResult order = collator->compareUTF8(a.name, b.name, status);
            if (U_SUCCESS(status) && order != UCOL_EQUAL)
                return order == UCOL_LESS;
        }
        // Equal names, a failed comparison and a missing collator all end here; the serials are
        // distinct, so no two entries tie.
        return a.serial < b.serial;
    });
    return out;
}

// Adds the tag only when another known printer has the same plain name. The printer's own serial
// is passed as the exception, or it could match itself and get a tag for nothing.
std::string PrinterDirectory::nameOf(const std::string& serial,
                                     const std::optional<BoardInfo>& record) const {
    std::string plain = plainNameOf(serial, record);
    if (sameName(plain, serial).empty())
        return plain;
    return plain + nameSeparator + tag(serial, record);
}

std::string PrinterDirectory::plainNameOf(const std::string& serial,
                                          const std::optional<BoardInfo>& record) const {
    // The sources are tried in order: the record passed in, the directory's network record, the
    // book's memory, then the fallback name or the bare upper-cased serial.
    const std::optional<BoardInfo> latest = record ? record : net(serial);
    if (latest)
        return latest->displayName();
    const std::string key = asciiUpper(serial);
    if (book_)
        if (auto known = book_->known(key))
            return known->displayName(key);
    return fallbackName_ ? fallbackName_(key) : key;
}

std::vector<std::string> PrinterDirectory::sameName(const std::string& name,
                                                    const std::string& except) const {
    const icu::UnicodeString wanted = sameNameForm(name);
    std::set<std::string> candidates;
    {
        std::lock_guard guard(lock_);
        for (const auto& [serial, record] : net_)
            candidates.insert(serial);
    }
    if (cable_)
        for (const std::string& serial : cable_())
            candidates.insert(asciiUpper(serial));
    // Remembered printers count too, so a name can need a tag although its namesake is neither on
    // the network nor on the cable.
    if (book_)
        for (const auto& [serial, printer] : book_->all())
            candidates.insert(asciiUpper(serial));

    const std::string skip = asciiUpper(except);
    std::vector<std::string> out;
    // Compares plain names, since nameOf() calls this method and would recurse without end. With
    // no record passed, plainNameOf() looks each candidate up itself.
    for (const std::string& serial : candidates)
        if (serial != skip && sameNameForm(plainNameOf(serial, std::nullopt)) == wanted)
            out.push_back(serial);
    return out; // a set: already ascending
}

// Builds the short suffix that tells namesakes apart, from the host in the record, else the book's
// host, else the fallback name or the serial.
std::string PrinterDirectory::tag(const std::string& serial, const std::optional<BoardInfo>& record) const {
    const std::string key = asciiUpper(serial);
    const std::optional<BoardInfo> latest = record ? record : net(serial);
    std::string host = latest ? latest->host : std::string();
    if (host.empty() && book_)
        if (auto known = book_->known(key))
            host = known->host;
    std::string source = BoardInfo::shortHost(host);
    if (source.empty())
        source = fallbackName_ ? fallbackName_(key) : key;
    // A source "PRINTER-7F3A" gives "7F3A". One shorter than 4 characters is passed over for the
    // end of the serial, and a serial that short is used whole.
    if (characterCount(source) >= 4)
        return lastCharacters(source, 4);
    if (characterCount(serial) >= 4)
        return asciiUpper(lastCharacters(serial, 4));
    return serial;
}

} // namespace vantrel
