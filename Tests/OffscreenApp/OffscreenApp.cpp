// One offscreen application for the whole run of a widget test program, deleted before the
// process ends.
#include "Kit/Kel.h"

#include <QApplication>
#include <gtest/gtest.h>
#include <memory>

// Fontconfig keeps its caches until the process ends; they are not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n";
}

namespace {

class OffscreenApp : public ::testing::Environment {
public:
    void SetUp() override {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = std::make_unique<QApplication>(argc_, argv_);
        vantrel::Kel::styleAppScrollBars(); // the app's own scroll bars, as the app sets them
    }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[14] = "vantrel-tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new OffscreenApp);

} // namespace
