// A PDF handed to the driver as the spool server hands one over: written into the
// incoming folder under `dir`, then taken with a header of the route and the CUPS job.
#pragma once

#include "Driver/Driver.h"
#include "TestPdf.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::test {

inline std::optional<std::string> spoolPdf(Driver& driver, const std::filesystem::path& dir,
                                           const std::string& name, SpoolWire::Route route,
                                           const std::string& cupsJob, const std::vector<PdfPage>& pages) {
    const auto file = dir / "incoming" / name;
    std::filesystem::create_directories(file.parent_path());
    writePdf(file, pages);
    const SpoolWire::Header header{route,   "three pages",
                                   "ann",   1,
                                   cupsJob, static_cast<std::int64_t>(std::filesystem::file_size(file)),
                                   {},      {}};
    return driver.take(header, file);
}

} // namespace vantrel::test
