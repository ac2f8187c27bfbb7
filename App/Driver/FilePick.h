// A document picked in the print-a-file window, ready to print: the private copies of the
// chosen files (or the kept files of a finished job printed again) and what is known of them.
#pragma once

#include "Jobs/JobRecord.h"
#include "Office/OfficeOptions.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

class OfficeSession;

struct FilePick {
    std::string id;                             // new for every pick
    std::string name;                           // the name shown, and the job's name
    std::string kind = "pdf";                   // JobDoc::pdf or JobDoc::images
    std::vector<std::string> files;             // the files to print
    std::int64_t pages = 0;                     // PDF pages or pictures
    std::optional<std::string> error;           // the refusal's text key: nothing prints
    std::optional<std::filesystem::path> dir;   // the private copy folder of picked files
    std::shared_ptr<JobRecord> again;           // the finished job whose kept document prints again
    std::shared_ptr<OfficeSession> office;      // a Word or Excel document: its work folder holds the PDF
    std::optional<OfficeLayoutInfo> officeInfo; // what the first layout found
};

namespace FilePicker {

// The folder that holds every pick's private copies, under the app's folder.
std::filesystem::path folder(const std::filesystem::path& home);

// Removes the pick's private copy folder with everything in it, unless the pick prints a
// kept job again or has no folder. Only a folder inside `picked` (FilePicker::folder) is
// removed; any other is kept with a warning. Failures are ignored.
void discard(const FilePick& pick, const std::filesystem::path& picked);

} // namespace FilePicker

} // namespace vantrel
