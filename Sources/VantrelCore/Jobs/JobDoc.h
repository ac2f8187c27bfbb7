// What a job prints and how: enough to print it again without the user (after a
// restart, on a retry, from the history).
#pragma once

#include "Base/Json.h"
#include "Jobs/JobPrintOptions.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

struct JobDoc {
    static constexpr std::string_view pdf = "pdf";
    static constexpr std::string_view images = "images";

    // Keeps `turn` only when it is exactly "portrait" or "landscape" and holds the
    // options in normal form; everything else is stored as given.
    JobDoc(std::string kind, std::vector<std::string> files, std::optional<std::string> paper = std::nullopt,
           std::optional<std::vector<std::int64_t>> pages = std::nullopt, std::int64_t copies = 1,
           std::optional<std::string> turn = std::nullopt,
           std::optional<JobPrintOptions> options = std::nullopt, bool duplex = false);

    std::string kind;                 // pdf or images
    std::vector<std::string> files;   // absolute paths; the PDF first, or the pictures in page order
    std::optional<std::string> paper; // "A4", "A5", "A6", "B5", "Letter"; none: the source's own
    std::optional<std::vector<std::int64_t>> pages; // 0-based, in print order; none: every page
    std::int64_t copies;                            // 1...999
    std::optional<std::string> turn;                // "portrait" or "landscape"; none: automatic
    std::optional<JobPrintOptions> options;         // normal form
    bool duplex;                                    // two-sided by hand

    // Every file exists and is not a folder (checked in order, stopping at the first
    // that fails); false for no files.
    bool exists() const;

    Json toJson() const;
    // Lenient: "kind" (a string) and "files" (an array) are required; other values of
    // the wrong type count as absent, and copies are held to 1...999.
    static std::optional<JobDoc> fromJson(const Json& json);

    bool operator==(const JobDoc&) const = default;
};

} // namespace vantrel
