// The backend's reader of the job's options (the printing system's fifth argument) on arbitrary
// text: a name is never empty and holds no blank and no "="; what it read reads back unchanged from
// a written form of its own (every value character escaped); a picture's paper and turn are ones
// the app knows, and come through the spool header unchanged.
#include "FuzzCheck.h"
#include "SpoolWire/SpoolWire.h"
#include "vantrel-backend/JobOptions.h"

#include <cstdint>
#include <string>
#include <string_view>

using namespace vantrel;

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto options = JobOptions::read(text);

    std::string written;
    for (const auto& [name, value] : options) {
        check(!name.empty() && name.find_first_of(" \t\r\n=") == std::string::npos);
        written += name + "=";
        for (const char c : value) {
            written += '\\';
            written += c;
        }
        written += ' ';
    }
    check(JobOptions::read(written) == options);

    const auto paper = JobOptions::paperOf(options);
    const auto turn = JobOptions::turnOf(options);
    check(!paper || *paper == "A4" || *paper == "A5" || *paper == "A6" || *paper == "B5" ||
          *paper == "Letter");
    check(!turn || *turn == "portrait" || *turn == "landscape");
    SpoolWire::Header header;
    header.title = "picture";
    header.user = "alice";
    header.cupsJob = "7";
    header.size = 1;
    header.paper = paper;
    header.turn = turn;
    const std::string line = SpoolWire::encode(header);
    const auto back = SpoolWire::decode(std::string_view(line).substr(0, line.size() - 1));
    check(back.has_value() && back->paper == paper && back->turn == turn);
    return 0;
}
