// The job header shared by the CUPS backend and the app.
//
// One print job crosses from the backend to the app over one loopback TCP
// connection: a header line of compact JSON (keys in ascending order, then a
// line feed), exactly `size` document bytes, and one answer line back
// ("OK <job id>" or "ERR <reason>"). A picture's paper and turn go only into the header of a
// picture: a PDF's header is the same seven members as ever.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::SpoolWire {

// TCP port of the spool server on 127.0.0.1.
inline constexpr std::uint16_t port = 58631;
// Largest header line in bytes, line feed excluded.
inline constexpr std::int64_t maxHeader = 8192;
// Largest document in bytes (2 GiB).
inline constexpr std::int64_t maxSize = std::int64_t{1} << 31;

// The app's answers that keep the job with the printing system: it could not store the
// document (a full disk), or it was closing while the job came. The backend tries again a
// little later, as while the app is not running; every other "ERR" answer refuses the job.
inline constexpr std::string_view cannotStoreAnswer = "ERR cannot store the document";
inline constexpr std::string_view closingAnswer = "ERR the app is closing";
constexpr bool asksToTryAgain(std::string_view answer) {
    return answer == cannotStoreAnswer || answer == closingAnswer;
}

// The CUPS queue a job came through (not the way it is finally printed).
enum class Route { wifi, usb };

// "wifi" or "usb".
std::string_view rawValue(Route route);
// Exactly "wifi" or "usb" (case-sensitive); nothing for any other text.
std::optional<Route> routeFromRaw(std::string_view text);

struct Header {
    Route route = Route::wifi;
    std::string title; // already cleaned by cleanTitle() on the writing side
    std::string user;  // the user name the printing system gave for the job
    std::int64_t copies = 1;
    std::string cupsJob;   // the printing system's job id, as text ("job" on the wire)
    std::int64_t size = 0; // document bytes that follow the header line
    // The paper a picture is printed on ("A4", "A5", "A6", "B5" or "Letter"; none: the app's
    // A4) and its turn ("portrait" or "landscape"; none: automatic), as the job asked. A PDF
    // comes from the queue's filters already laid out on its paper and carries neither.
    std::optional<std::string> paper; // "paper" on the wire, only when set
    std::optional<std::string> turn;  // "turn" on the wire, only when set

    bool operator==(const Header&) const = default;
};

// `usb` when the URI, lower-cased, begins with "vantrel:" and ends with "/usb";
// `wifi` otherwise, also for no URI at all.
Route routeOfDeviceUri(std::optional<std::string_view> uri);

// Line breaks become blanks, horizontal white space is trimmed from both ends,
// an empty result or "(stdin)" becomes "document", and the rest is cut to its
// first 120 user-perceived characters. Invalid UTF-8 is repaired first.
std::string cleanTitle(std::string_view title);

// How many bytes the first `count` user-perceived characters (grapheme
// clusters) of valid UTF-8 text take; the whole length when it has fewer.
std::size_t characterPrefixLength(std::string_view text, std::size_t count);

// The header line, line feed included. Strings must be valid UTF-8; when one is
// not, the line is "{}\n", which decode() refuses.
std::string encode(const Header& header);

// Reads a header line given without its line feed; nothing when it is not a
// valid job header. Never throws.
std::optional<Header> decode(std::string_view line);

// The "size" a header line announces when it is a JSON object with a size in
// 1...maxSize, even when decode() refuses the line for another reason. The
// server uses it to read past the document of a job it refuses early.
std::optional<std::int64_t> announcedSize(std::string_view line);

// Every document is a PDF or a picture: the queue's filters make a PDF of whatever was
// printed, except the pictures the app reads itself (JPEG, PNG, GIF, BMP, TIFF, WebP,
// HEIC/HEIF), which they pass on unconverted. PDF readers find the header "%PDF-" anywhere in
// a file's first 1024 bytes; a picture is told by the signature it begins with.
inline constexpr std::size_t pdfHeaderWindow = 1024;
// Whether a document that begins with `start` (its first pdfHeaderWindow bytes, or all of
// a shorter one) is a PDF.
bool isPdfStart(std::string_view start);

// What a document holds, told by its first bytes, never by its name.
enum class Content { pdf, jpeg, png, gif, bmp, tiff, webp, heif };
// Nothing for a document that is neither a PDF nor one of the pictures.
std::optional<Content> contentOf(std::string_view start);
// The file name ending the app gives a document of this content: ".pdf", ".jpg", ".png",
// ".gif", ".bmp", ".tif", ".webp" or ".heic".
std::string_view suffix(Content content);

// What both ends say of a file that is neither, after "the file ": sent raw (`lp -o raw`, a raw
// queue of an earlier version), or a filter that failed.
inline constexpr std::string_view notPdfReason =
    "cannot be printed - it is not a document the printer can take";

} // namespace vantrel::SpoolWire
