// The invitations made on this computer and who took them: each invitation is remembered by the
// first 4 bytes of its code only (never the whole code), the printers' counters of remote-office
// events are followed in the published records, and a counter that grows starts one question to
// the printer (one at a time over all printers). Every join of the printer's recent list that
// matches a remembered invitation raises one "joined" notice, and a join is never reported twice.
// All in memory, main actor only.
#pragma once

#include "Status/BoardInfo.h"
#include "Vtl/VtlRemote.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

class RemoteInvites {
public:
    static constexpr std::int64_t keepMs = 600'000;

    struct Hooks {
        // Asks printer `serial` for its remote-office state and calls `done` on the main actor
        // with the answer, or nothing (refused, failed).
        std::function<void(const std::string& serial, std::function<void(std::optional<RmInfo>)> done)> ask;
        // Raises the notice that `device` joined printer `serial` for `forHowLong`.
        std::function<void(const std::string& serial, const std::string& device,
                           const std::string& forHowLong)>
            notify;
        std::function<std::int64_t()> nowMs; // monotonic
    };

    explicit RemoteInvites(Hooks hooks) : hooks_(std::move(hooks)) {}

    // The printer just made an invitation with this code (16 bytes).
    void made(const Bytes& code);
    template <std::size_t N> void made(const std::array<std::uint8_t, N>& code) {
        made(Bytes(code.begin(), code.end()));
    }
    // Every published printer record.
    void onBoard(const BoardInfo& board);
    // A fresh answer of printer `serial`, from whoever read it.
    void joined(const std::string& serial, const RmInfo& info);

    std::size_t remembered() const { return mine_.size(); }
    bool checking() const { return checking_; }

private:
    struct Made {
        Bytes code4;
        std::int64_t at = 0;
    };
    Hooks hooks_;
    std::vector<Made> mine_;
    std::map<std::string, std::int64_t> joinsSeen_;
    std::map<std::string, std::int64_t> seqSeen_;
    bool checking_ = false;
};

} // namespace vantrel
