// The firmware manager's update drive: looking for one while a newer release is offered, and
// copying the release onto it.
#include "Base/Ascii.h"
#include "Base/Error.h"
#include "Base/Log.h"
#include "Runtime/CancellationError.h"
#include "Updates/FwManager.h"
#include "Updates/FwVersion.h"

namespace vantrel {

void FwManager::lookForDrive() {
    // The timer fires every 2 s, and a search may take longer; `looking_` keeps a second one from
    // starting beside it.
    if (store_->ui().running() || looking_)
        return;
    const std::string serial = chosen();
    if (std::string last = lastVersion(serial); !last.empty())
        lastSeenVersion_ = last;
    const auto offered = release();
    // Volumes are searched only while the release is newer than the version last seen. With no
    // version known the search runs too, since the drive itself may tell it.
    const bool search =
        offered && !chosen().empty() &&
        (lastSeenVersion_.empty() || FwVersion::compare(offered->version, lastSeenVersion_) == 1);
    const auto publish = [this](std::optional<UpdateDrive> found) {
        const auto rootOf = [](const std::optional<UpdateDrive>& d) {
            return d ? std::optional(d->root) : std::nullopt;
        };
        // Drives are compared by root alone, so finding the same one every 2 s neither notifies
        // nor logs again.
        if (rootOf(found) == rootOf(drive_.get()))
            return;
        drive_.set(found);
        if (!found)
            store_->driveGone();
        else
            Log::info("firmware: update drive " + Log::escaped(found->root.string()) + " (" +
                      Log::escaped(found->label) + ")");
    };
    if (!search) {
        publish(std::nullopt);
        return;
    }
    looking_ = true;
    spawn([this, serial, publish] {
        std::optional<UpdateDrive> found;
        try {
            // Reading the volumes can block, so it runs on the task; a search that throws counts
            // as no drive found.
            found = UpdateDrive::find(hooks_.volumes);
        } catch (const std::exception&) {
        }
        onMain([&] {
            looking_ = false;
            // An update or copy may have begun during the search; the published drive then stays
            // as it is.
            if (store_->ui().running())
                return;
            // The serial was taken before the search, and a drive of another printer is treated as
            // none.
            if (found && !found->isPrinter(serial))
                found.reset();
            // Remembered so that the next look compares the release with what the drive reports.
            if (found && !found->firmware.empty())
                lastSeenVersion_ = found->firmware;
            publish(found);
        });
    });
}

void FwManager::copyToDrive(const FwManifest& manifest) {
    const std::optional<UpdateDrive> drive = drive_.get();
    if (!drive || store_->ui().running())
        return;
    // A drive that names its firmware accepts only a release of the same channel; one without a
    // version skips this test.
    if (!drive->firmware.empty() && FwChannels::forVersion(drive->firmware) != manifest.channel)
        return;
    const std::string serial = asciiUpper(chosen());
    if (!store_->begin(serial))
        return;
    gate_ = std::make_shared<CancelGate>();
    // The task keeps its own gate, as `gate_` is replaced by the next update or copy.
    auto gate = gate_;
    std::erase_if(tasks_, [](const auto& task) { return task.isFinished(); });
    // Spawned directly rather than through `spawn()`, because the handle is kept in `job_` for
    // `cancelTask()`.
    job_ = Task::spawn([this, manifest, drive, gate, serial] {
        try {
            Bytes image;
            try {
                image = FwFiles::load(
                    manifest, [this](int pct) { store_->step(FwPhase::downloading, pct); }, hooks_.get,
                    hooks_.cacheDir);
            } catch (const std::exception&) {
                // A download that ended because the user cancelled returns to the offer and is not
                // recorded as a failure.
                if (gate->canceled()) {
                    store_->backToOffer();
                } else {
                    onMain([&] { recordFailure(serial, "", "fw.err.download", "", false); });
                }
                return;
            }
            // Settles the race with Cancel: if Cancel won just as the download finished, nothing
            // is written to the drive. Once this succeeds, the copy can no longer be cancelled by
            // the user.
            if (!gate->complete()) {
                store_->backToOffer();
                return;
            }
            store_->step(FwPhase::copying, 0);
            try {
                UpdateDrive::copyFirmware(image, manifest.file, drive->root,
                                          [this](int pct) { store_->step(FwPhase::copying, pct); });
            } catch (const std::exception& e) {
                const std::string text = describe(e);
                // Failures are recorded on the main actor, where the manager's state lives, while
                // the progress steps go to the store straight from this task.
                onMain([&] {
                    Log::warn("firmware: copy failed: " + Log::escaped(text));
                    recordFailure(serial, "", "fw.err.copy", text, false);
                });
                return;
            }
            Log::info("firmware: " + manifest.file + " copied onto " + Log::escaped(drive->root.string()));
            store_->copied();
        } catch (const CancellationError&) {
        }
    });
    // The same handle joins `tasks_`, so the destructor cancels and waits for the copy too.
    tasks_.push_back(*job_);
}

} // namespace vantrel
