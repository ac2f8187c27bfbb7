// Files each document the spool server receives as a new job: a fresh job id,
// a folder of the job's own under the jobs folder, one log line. The job
// engine takes over from here.
#pragma once

#include "SpoolWire/SpoolWire.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace vantrel {

class SpoolIntake {
public:
    explicit SpoolIntake(std::filesystem::path jobDir) : jobDir_(std::move(jobDir)) {}

    // Moves the document into the job's folder; gives the job id, or nothing
    // (the document then stays where it was) when it could not be filed.
    std::optional<std::string> take(const SpoolWire::Header& header, const std::filesystem::path& file);

    // The UTC time as "yyyyMMddHHmmssSSS", a hyphen and 6 random lower-case hex digits.
    static std::string newJobId(std::chrono::system_clock::time_point now);

private:
    std::filesystem::path jobDir_;
};

} // namespace vantrel
