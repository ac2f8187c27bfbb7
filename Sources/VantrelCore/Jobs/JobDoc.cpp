/*
 * Builds the description of a job's document and carries it to JSON and back. The constructor
 * filters the turn and puts the options in normal form, and fromJson() ends in it, so a document
 * read from storage gets the same treatment as a new one. toJson() leaves out absent values, and
 * fromJson() reads a missing optional key as absent or as the default.
 */
#include "Jobs/JobDoc.h"

#include <algorithm>
#include <sys/stat.h>
#include <utility>

namespace vantrel {

JobDoc::JobDoc(std::string what, std::vector<std::string> paths, std::optional<std::string> size,
               std::optional<std::vector<std::int64_t>> choice, std::int64_t count,
               std::optional<std::string> turning, std::optional<JobPrintOptions> printOptions, bool twoSided)
    : kind(std::move(what)), files(std::move(paths)), paper(std::move(size)), pages(std::move(choice)),
      copies(count), duplex(twoSided) {
    // Any other text, such as "Portrait", leaves turn empty, which means automatic.
    if (turning && (*turning == "portrait" || *turning == "landscape")) {
        turn = std::move(turning);
    }
    if (printOptions) {
        options = printOptions->normal();
    }
}

bool JobDoc::exists() const {
    // all_of is true for an empty range, so a document without files needs its own answer.
    if (files.empty()) {
        return false;
    }
    return std::all_of(files.begin(), files.end(), [](const std::string& path) {
        struct stat st {};
        // stat follows symbolic links: a link to a file passes, a link whose target is gone fails.
        return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
    });
}

Json JobDoc::toJson() const {
    Json json = Json::object();
    json["kind"] = kind;
    json["files"] = files;
    json["copies"] = copies;
    if (paper) {
        json["paper"] = *paper;
    }
    if (pages) {
        json["pages"] = *pages;
    }
    if (turn) {
        json["turn"] = *turn;
    }
    if (options) {
        json["options"] = options->toJson();
    }
    if (duplex) {
        json["duplex"] = true;
    }
    return json;
}

std::optional<JobDoc> JobDoc::fromJson(const Json& json) {
    if (!json.is_object()) {
        return std::nullopt;
    }
    auto kind = json.find("kind");
    auto files = json.find("files");
    if (kind == json.end() || !kind->is_string() || files == json.end() || !files->is_array()) {
        return std::nullopt;
    }
    std::vector<std::string> paths;
    for (const auto& f : *files) {
        // Entries that are not strings are dropped, so the list may end up shorter or empty.
        if (f.is_string()) {
            paths.push_back(f.get<std::string>());
        }
    }
    auto string = [&](const char* key) -> std::optional<std::string> {
        auto it = json.find(key);
        if (it == json.end() || !it->is_string()) {
            return std::nullopt;
        }
        return it->get<std::string>();
    };
    std::int64_t copies = 1;
    if (auto it = json.find("copies"); it != json.end() && it->is_number()) {
        // 0 becomes 1, 5000 becomes 999, and 2.7 is cut to 2.
        copies = std::clamp<std::int64_t>(cutToInteger(*it), 1, 999);
    }
    std::optional<std::vector<std::int64_t>> pages;
    if (auto it = json.find("pages"); it != json.end() && it->is_array()) {
        // An array without numbers gives an empty list, which is not the same as no list (every
        // page).
        pages.emplace();
        for (const auto& p : *it) {
            if (p.is_number()) {
                pages->push_back(cutToInteger(p));
            }
        }
    }
    std::optional<JobPrintOptions> options;
    if (auto it = json.find("options"); it != json.end()) {
        options = JobPrintOptions::fromJson(&*it);
    }
    bool duplex = false;
    if (auto it = json.find("duplex"); it != json.end() && it->is_boolean()) {
        duplex = it->get<bool>();
    }
    return JobDoc(kind->get<std::string>(), std::move(paths), string("paper"), std::move(pages), copies,
                  string("turn"), options, duplex);
}

} // namespace vantrel
