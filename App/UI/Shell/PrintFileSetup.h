// The app's print-a-file pieces for the shell: the open panel behind `Shell::Picker`, the windows
// the hand-off opens for each pick, and the preparing window of a Word or Excel document.
// Main actor only.
#pragma once

#include "Driver/Driver.h"
#include "PrintFile/FilePicker.h"
#include "Shell/PrintHandOff.h"
#include "Shell/Shell.h"

#include <filesystem>

namespace vantrel::PrintFileSetup {

// Shows the preparing window while a first Office layout runs.
FilePicker::Prepare prepare();
// The open panel, then the intake.
Shell::Picker picker(const std::filesystem::path& home);
// One print-a-file window per pick, over the driver.
PrintHandOff::MakeWindow windows(Driver& driver);
// Opens `file` in the print-a-file window as if it had been picked ("printFileDemo").
void open(Shell& shell, const std::filesystem::path& home, const std::filesystem::path& file);

} // namespace vantrel::PrintFileSetup
