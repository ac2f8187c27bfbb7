// The driver's print-a-file hand-over: one job per chosen printer for a picked document.
#include "Base/Log.h"
#include "Driver/Driver.h"

#include <algorithm>

namespace vantrel {

namespace {

// The separator goes in only once there is text before it, so one item comes out bare and an empty
// list gives an empty string.
std::string joined(const std::vector<std::string>& items, const char* separator) {
    std::string out;
    for (const auto& item : items)
        out += (out.empty() ? "" : separator) + item;
    return out;
}

} // namespace

bool Driver::printFile(const FilePick& pick, const PrintChoice& choice) {
    if (choice.printers.empty())
        return false;
    std::string pagesText;
    if (choice.pages) {
        std::vector<std::string> numbers;
        // Pages are counted from 0 in the choice and from 1 in the log: {0, 2} reads ", pages
        // 1,3".
        for (auto page : *choice.pages)
            numbers.push_back(std::to_string(page + 1));
        pagesText = ", pages " + joined(numbers, ",");
    }
    const bool office = choice.officePdf.has_value();
    // Built once for all printers, so their jobs differ only in id, time, route and serial. An
    // Office document goes in as its laid-out PDF and without a turn. Copies are held to 1..999: 0
    // becomes 1 and 5000 becomes 999.
    const JobDoc doc(office ? std::string(JobDoc::pdf) : pick.kind,
                     office ? std::vector<std::string>{choice.officePdf->string()} : pick.files,
                     choice.paper ? std::optional<std::string>(Papers::key(*choice.paper)) : std::nullopt,
                     choice.pages, std::clamp<std::int64_t>(choice.copies, 1, 999),
                     office ? std::nullopt : std::optional<std::string>(PageTurns::key(choice.turn)),
                     choice.options, choice.options.duplex);
    // One printer takes the picked files over; several, or a laid-out Office PDF, get copies.
    const bool copy = choice.printers.size() > 1 || office;

    std::vector<std::string> ids, serials;
    for (const auto& printer : choice.printers) {
        const std::int64_t now = nowMs();
        auto job = std::make_shared<JobRecord>(newJobId(now), pick.name, now);
        // Any route other than "usb" counts as "wifi", so the job carries one of these two words.
        const std::string route = printer.route == "usb" ? "usb" : "wifi";
        job->setRoute(route);
        std::string line = "job " + job->id() + ": print a file (" +
                           (office ? std::string("office pdf") : doc.kind) + ", " +
                           std::to_string(pick.pages) + " page(s)" + pagesText + ", " +
                           (doc.paper ? *doc.paper : std::string("own size"));
        if (doc.turn)
            line += ", " + *doc.turn;
        if (doc.duplex)
            line += ", 2-sided";
        line += ", " + route + ", printer " + Log::escaped(printer.serial) + ")";
        Log::info(line);
        // A printer whose job is refused does not stop the loop. Only accepted jobs enter ids, and
        // its size compared with the number of printers later tells whether all of them succeeded.
        if (enqueue(job, doc, printer.serial, copy))
            ids.push_back(job->id());
        serials.push_back(Log::escaped(printer.serial));
    }
    if (choice.printers.size() > 1) {
        Log::info("print a file: " + Log::escaped(pick.name) + " to " +
                  std::to_string(choice.printers.size()) + " printers (" + joined(serials, ", ") + ")");
    }
    // A pick stays until every job has its own copy: a printer that got none can be tried again.
    if (copy && !pick.again && ids.size() == choice.printers.size())
        FilePicker::discard(pick, FilePicker::folder(home_));
    // One accepted job is enough for true; false means that no printer took the document.
    if (ids.empty())
        return false;
    if (pick.again) {
        Log::info("print again: " + Log::escaped(pick.again->id()) + " goes to " + joined(serials, ", ") +
                  " as " + joined(ids, ", "));
        // The old job goes only now, when at least one new job stands in for it. Had none been
        // accepted, the return above would have left it in place for another try.
        dismiss(pick.again->id(), false);
    }
    return true;
}

} // namespace vantrel
