/*
 * Opens a link, identifies the printer, authenticates, sends one setting and, if it was accepted,
 * reads the status back. The work runs inside blocking(), with a shared box through which a cancel
 * reaches the link. A refusal by the printer comes back as a result, while a wrong printer, a
 * protocol level below 3 or a session error is thrown.
 */
#include "Discovery/PrinterSet.h"

#include "Base/Ascii.h"
#include "Base/Log.h"
#include "Runtime/Blocking.h"
#include "Vtl/LinkBox.h"
#include "Vtl/VtlClient.h"

#include <exception>

namespace vantrel {

namespace {

// Closes the link when the run leaves by any path.
struct CloseOnExit {
    std::shared_ptr<VtlLink> link;
    ~CloseOnExit() {
        if (link)
            link->close();
    }
};

} // namespace

PrinterSet::Outcome PrinterSet::run(const std::string& serial, const std::string& clientName,
                                    const std::function<std::shared_ptr<VtlLink>()>& connect,
                                    const std::function<VtlSetResult(VtlClient&)>& body) {
    auto box = std::make_shared<LinkBox>();
    return blocking([box] { box->cancel(); },
                    [box, serial, clientName, connect, body]() -> Outcome {
                        std::shared_ptr<VtlLink> link = connect();
                        // Made before box->set(), which may throw, so the link is closed in that
                        // case too.
                        CloseOnExit closer{link};
                        box->set(link); // closes it and throws when already cancelled
                        VtlClient& client = link->client();
                        const VtlHello hello = client.hello(clientName);
                        // Checked before auth() and body(), so a different printer at this address
                        // is neither authenticated to nor changed. Letter case does not matter:
                        // "ab12" matches "AB12".
                        if (asciiUpper(hello.serial) != asciiUpper(serial))
                            throw WrongPrinter("the printer there is " + hello.serial + ", not " + serial);
                        if (hello.proto < 3)
                            throw NotSupported("the printer's firmware cannot keep a name or an alignment");
                        client.auth();
                        Outcome outcome{body(client), std::nullopt};
                        const auto code = static_cast<int>(outcome.result.code);
                        Log::info("printer " + Log::escaped(serial) + ": set key " +
                                  std::to_string(static_cast<int>(outcome.result.key)) + " -> " +
                                  (code == 0 ? std::string("done")
                                             : "refused " + std::to_string(code) + " " +
                                                   Log::escaped(outcome.result.message)));
                        if (code == 0) {
                            try {
                                BoardInfo info = BoardInfo::parse(client.status());
                                // A record that parses but does not look like this kind of printer
                                // leaves the status empty.
                                if (info.looksLikeVantrel())
                                    outcome.status = std::move(info);
                            } catch (const std::exception&) {
                                // A change that was made stays made; the status simply is not known.
                            }
                        }
                        return outcome;
                    });
}

} // namespace vantrel
