/*
 * Asks the printing system about the program's queues and changes them through the elevated
 * script. The answers are read afresh from lpstat and lpoptions on each call, since nothing is
 * cached here. A change first checks the script's owner and mode, then waits for pkexec and turns
 * its exit status into the caller's answer. Both queries and changes start their programs through
 * the static run().
 */
#include "Platform/PrinterSetup.h"

#include "Base/Log.h"
#include "Base/Trimmed.h"
#include "Runtime/ProgramRun.h"

#include <cctype>
#include <sys/stat.h>

namespace vantrel {

PrinterSetup::PrinterSetup() : programs_(Programs{}) {}

PrinterSetup::Result PrinterSetup::run(const std::string& path, const std::vector<std::string>& arguments) {
    ProgramRun ran = runToEnd(path, arguments);
    return {ran.status, std::move(ran.output)};
}

bool PrinterSetup::queueExists(const char* name) const {
    return run(programs_.lpstat, {"-p", name}).status == 0;
}

bool PrinterSetup::installed() const {
    return queueExists(queueName) || queueExists(oldWifiQueue) || queueExists(oldUsbQueue);
}

bool PrinterSetup::asTheScriptMadeIt(const char* name) const {
    const Result result = run(programs_.lpoptions, {"-p", name});
    // A missing option comes back as nullopt, which compares unequal to the text, so it counts as
    // a mismatch too.
    if (result.status != 0 || optionIn(result.output, "printer-make-and-model") != makeAndModel)
        return false;
    // The printing system marks a queue whose jobs need an authenticated user in its type.
    const std::optional<std::string> type = optionIn(result.output, "printer-type");
    // Ten digits at most (9999999999) fit in 64 bits, so the std::stoull below cannot throw.
    if (!type || type->empty() || type->size() > 10 ||
        type->find_first_not_of("0123456789") != std::string::npos)
        return false;
    // The value is decimal and the bit is 4194304: 4198404 (4194304 + 4100) has it, 4100 does not.
    return (std::stoull(*type) & authenticatedType) != 0;
}

bool PrinterSetup::needsUpdate() const {
    if (queueExists(oldWifiQueue) || queueExists(oldUsbQueue))
        return true;
    // With no queue at all the answer is false: that is a matter for installing, not updating.
    return queueExists(queueName) && !asTheScriptMadeIt(queueName);
}

std::optional<std::string> PrinterSetup::optionIn(const std::string& listing, const std::string& name) {
    // Options are separated by blanks; a value may be quoted ('' or "") and a backslash
    // takes the next character as it is.
    std::size_t i = 0;
    // Each round takes one option with its quotes removed: name='a b' is collected as name=a b.
    while (i < listing.size()) {
        while (i < listing.size() && std::isspace(static_cast<unsigned char>(listing[i])))
            ++i;
        std::string option;
        char quote = 0;
        for (; i < listing.size(); ++i) {
            const char c = listing[i];
            // Tested before the quotes, so an escaped quote neither opens nor closes a value, even
            // inside quotes. A backslash that ends the listing is kept as it is.
            if (c == '\\' && i + 1 < listing.size()) {
                option += listing[++i];
            } else if (quote != 0) {
                if (c == quote)
                    quote = 0;
                else
                    option += c;
            } else if (c == '\'' || c == '"') {
                quote = c;
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                break;
            } else {
                option += c;
            }
        }
        // The '=' must follow the name directly, so a longer name with the same start does not
        // match. "name=" gives an empty value, not nullopt, and the first match wins.
        if (option.size() > name.size() && option.compare(0, name.size(), name) == 0 &&
            option[name.size()] == '=')
            return option.substr(name.size() + 1);
    }
    return std::nullopt;
}

std::optional<std::string> PrinterSetup::run(Action action) const {
    const std::string& script = programs_.script;
    struct stat info {};
    if (::stat(script.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return script + " is missing - install the KEL VANTREL package again";
    const bool ownerOk =
        programs_.scriptOwnedByRoot ? info.st_uid == 0 : info.st_uid == ::geteuid() || info.st_uid == 0;
    // Mode 0755 passes; 0775 is refused for its group write bit.
    if (!ownerOk || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        Log::warn("setup: " + Log::escaped(script) + " is not root's alone - not run");
        return script + " can be changed by others than root - install the KEL VANTREL package again";
    }
    const Result result = run(programs_.pkexec, {script, word(action)});
    const std::string output = trimmed(result.output);
    Log::info(std::string("setup: queues.sh ") + word(action) + " -> " + std::to_string(result.status) + " " +
              Log::escaped(output));
    if (result.status == 0)
        return std::nullopt;
    if (result.status == 126) // pkexec: the user dismissed the authentication dialog
        return std::string();
    return output;
}

} // namespace vantrel
