// The app's print-a-file pieces for the shell: the open panel behind `Shell::Picker`, the windows
// the hand-off opens for each pick, and the preparing window of a Word or Excel document.
// Main actor only.
#pragma once

#include "Driver/Driver.h"
#include "PrintFile/FilePicker.h"
#include "Shell/PrintHandOff.h"
#include "ShellModel/Shell.h"

#include <QFileDialog>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace vantrel::PrintFileSetup {

// The open panel of "Print a file…": existing files of the kinds the intake takes (one filter for
// all of them first, each shown by its name without its patterns), accepted with "Print", its
// buttons without pictures. Qt's own words in it are those of the language set when it is made
// (see QtLanguage).
std::unique_ptr<QFileDialog> openPanel();
// Shows the preparing window while a first Office layout runs.
FilePicker::Prepare prepare();
// The open panel, then the intake.
Shell::Picker picker(const std::filesystem::path& home);
// One print-a-file window per pick, over the driver.
PrintHandOff::MakeWindow windows(Driver& driver);
// The pick of a finished job's kept document ("Print elsewhere"), made on a thread of its own
// (it opens the document); `done` comes back on the main actor, with none when the document is
// gone or does not open.
void fromJob(Driver& driver, const std::string& id,
             std::function<void(std::shared_ptr<const FilePick>)> done);
// Opens `file` in the print-a-file window as if it had been picked ("printFileDemo").
void open(Shell& shell, const std::filesystem::path& home, const std::filesystem::path& file);

} // namespace vantrel::PrintFileSetup
