// The print queue that feeds the backend: whether it exists (lpstat) and is made as the queue
// script makes it (lpoptions: the package's PPD, and jobs only from an authenticated user), and setting it up
// or removing it through the root-owned queue script, which pkexec runs itself (`pkexec
// /usr/lib/kel-vantrel/queues.sh ACTION`), so that the package's polkit action names it.
//
// Before elevating, the script must exist, belong to root and be writable by nobody else:
// a script that another user could change would run as root. pkexec's "dismissed" exit
// (126) is the user's cancel. All calls block until the programs they start have ended;
// callers run them off the main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

class PrinterSetup {
public:
    enum class Action { install, uninstall };

    static constexpr const char* queueName = "KEL_VANTREL";
    static constexpr const char* oldWifiQueue = "KEL_VANTREL_WIFI";
    static constexpr const char* oldUsbQueue = "KEL_VANTREL_USB";
    // The make and model of the package's PPD (its NickName), as the queue reports it.
    static constexpr const char* makeAndModel = "KEL VANTREL";
    // The bit of "printer-type" that the printing system sets when a queue's jobs need an
    // authenticated user (the "authenticated" operation policy the script sets).
    static constexpr std::uint64_t authenticatedType = 0x400000;

    struct Programs {
        std::string lpstat = "/usr/bin/lpstat";
        std::string lpoptions = "/usr/bin/lpoptions";
        std::string pkexec = "/usr/bin/pkexec";
        std::string script = "/usr/lib/kel-vantrel/queues.sh";
        // Tests only: accept a script that is not root's (it must still be writable by its
        // owner alone).
        bool scriptOwnedByRoot = true;
    };

    struct Result {
        int status = -1;    // the exit status; -1 when the program could not start or was killed
        std::string output; // standard output and error together, as UTF-8 (ill-formed bytes replaced)
    };

    PrinterSetup();
    explicit PrinterSetup(Programs programs) : programs_(std::move(programs)) {}

    // Runs a program with an argument list (argv[0] is `path`) and collects its output.
    static Result run(const std::string& path, const std::vector<std::string>& arguments);

    // A queue of this system exists, the current one or an old one.
    bool installed() const;
    // The queues should be set up again: an old queue still exists, or the current one was
    // made without the package's PPD (a raw queue, which takes no document but PDF) or takes jobs
    // without an authenticated user (then anyone could name another user as a job's owner).
    bool needsUpdate() const;
    // Nothing on success, the empty text when the user dismissed the password prompt, else
    // the text to show.
    std::optional<std::string> run(Action action) const;

    static const char* word(Action action) { return action == Action::install ? "install" : "uninstall"; }

    // One option's value in lpoptions' listing ("name=value name='a b' ..."), unquoted;
    // nothing when the listing has no such option.
    static std::optional<std::string> optionIn(const std::string& listing, const std::string& name);

private:
    bool queueExists(const char* name) const;
    bool asTheScriptMadeIt(const char* name) const;

    Programs programs_;
};

} // namespace vantrel
