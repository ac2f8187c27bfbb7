// An X server of a test's own (Xvfb on a free display number) with openbox and, when asked, a
// tray host (trayer along the top edge, on the right). Reads windows with xdotool, xwininfo and xprop, and
// the screen itself from the server's frame buffer file (Xvfb -fbdir, XWD), so pixel probes need
// no other program.
#pragma once

#include "Support/AppHarness.h"
#include "Support/TempDir.h"
#include "Support/TestProcess.h"

#include <QColor>
#include <QImage>
#include <QRect>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace vantrel::test {

class XSession {
public:
    static constexpr int width = 1280;
    static constexpr int height = 800;
    static constexpr int trayHeight = 24;

    explicit XSession(bool tray) {
        // Xvfb picks a free display number itself and writes it to descriptor 3 (a file of its
        // own): choosing one here could race another test's server starting at the same moment.
        // -noreset: by default the server starts over each time its last client leaves (here the
        // first probe's), and a client connecting meanwhile is refused or never answered.
        folder_ = dir_.path().string();
        const std::string numberFile = folder_ + "/display";
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        if (!xvfb_.start({"sh", "-c", "exec Xvfb -displayfd 3 \"$@\" 3>\"$0\"", numberFile, "-screen", "0",
                          screen, "-nolisten", "tcp", "-noreset", "-fbdir", folder_},
                         folder_ + "/xvfb.log")) {
            fail("Xvfb does not start");
            return;
        }
        if (!AppHarness::eventually([&] { return !(display_ = displayIn(numberFile)).empty(); },
                                    std::chrono::seconds(60))) {
            fail("Xvfb names no display");
            return;
        }
        if (!AppHarness::eventually([&] { return x({"xdpyinfo"}).status == 0; }, std::chrono::seconds(60))) {
            fail("xdpyinfo does not reach " + display_);
            return;
        }
        wm_.start({"env", "DISPLAY=" + display_, "openbox"}, folder_ + "/openbox.log");
        if (!AppHarness::eventually(
                [&] {
                    return x({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).out.find("window id") !=
                           std::string::npos;
                },
                std::chrono::seconds(60))) {
            fail("openbox does not start");
            return;
        }
        if (tray) {
            trayer_.start({"env", "DISPLAY=" + display_, "trayer", "--edge", "top", "--align", "right",
                           "--height", std::to_string(trayHeight)},
                          folder_ + "/trayer.log");
            if (!AppHarness::eventually(
                    [&] {
                        return !x({"xdotool", "search", "--class", "trayer"}).out.empty();
                    },
                    std::chrono::seconds(60))) {
                fail("trayer does not start");
                return;
            }
        }
        ready_ = true;
    }

    bool ready() const { return ready_; }
    // Why the session is not ready, with what Xvfb said.
    const std::string& failure() const { return failure_; }
    const std::string& display() const { return display_; }

    ProgramResult x(std::vector<std::string> argv) const { return runProgram(argv, {"DISPLAY=" + display_}); }
    // The main window's id when it is mapped and viewable; empty otherwise.
    std::string visibleWindow() const {
        return first(x({"xdotool", "search", "--onlyvisible", "--name", "^KEL VANTREL$"}).out);
    }
    std::string anyWindow() const { return first(x({"xdotool", "search", "--name", "^KEL VANTREL$"}).out); }
    std::string activeName() const { return trim(x({"xdotool", "getactivewindow", "getwindowname"}).out); }
    // Whether a window of the app is minimised (iconic) rather than hidden.
    bool iconic() const {
        std::istringstream ids(x({"xdotool", "search", "--name", "^KEL VANTREL$"}).out);
        for (std::string id; std::getline(ids, id);) {
            if (x({"xprop", "-id", id, "WM_STATE"}).out.find("Iconic") != std::string::npos)
                return true;
        }
        return false;
    }
    // Another application's window holding the focus.
    void focusOther() {
        other_.start({"env", "DISPLAY=" + display_, "xmessage", "-name", "other", "-title", "other", "other"},
                     folder_ + "/xmessage.log");
        AppHarness::eventually([&] {
            return !first(x({"xdotool", "search", "--onlyvisible", "--name", "^other$"}).out).empty();
        });
        const std::string id = first(x({"xdotool", "search", "--onlyvisible", "--name", "^other$"}).out);
        x({"xdotool", "windowactivate", "--sync", id});
    }

    // Where a window's inside is on the screen (the window manager's frame left out); empty when it
    // is gone.
    QRect geometry(const std::string& window) const {
        std::istringstream lines(x({"xwininfo", "-id", window}).out);
        int values[4] = {0, 0, 0, 0};
        const char* names[4] = {"Absolute upper-left X:", "Absolute upper-left Y:", "Width:", "Height:"};
        for (std::string line; std::getline(lines, line);) {
            const std::size_t start = line.find_first_not_of(' ');
            for (int i = 0; i < 4; ++i) {
                if (start != std::string::npos && line.compare(start, std::strlen(names[i]), names[i]) == 0)
                    values[i] = std::atoi(line.c_str() + start + std::strlen(names[i]));
            }
        }
        return {values[0], values[1], values[2], values[3]};
    }

    // The whole screen as the server holds it now (null when the frame buffer cannot be read).
    QImage screen() const {
        std::ifstream in(folder_ + "/Xvfb_screen0", std::ios::binary);
        std::string data{std::istreambuf_iterator<char>(in), {}};
        const auto card = [&](std::size_t index) -> std::uint32_t {
            const std::size_t at = index * 4;
            if (data.size() < at + 4)
                return 0;
            const auto* b = reinterpret_cast<const unsigned char*>(data.data() + at);
            return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
        };
        // The XWD header: its size, then the image's format fields, then the colour map.
        const std::uint32_t headerSize = card(0), w = card(4), h = card(5), byteOrder = card(7),
                            bitsPerPixel = card(11), bytesPerLine = card(12), colours = card(19);
        const std::size_t pixels = std::size_t(headerSize) + std::size_t(colours) * 12;
        if (bitsPerPixel != 32 || byteOrder != 0 || data.size() < pixels + std::size_t(bytesPerLine) * h)
            return {};
        QImage image(reinterpret_cast<const uchar*>(data.data() + pixels), static_cast<int>(w),
                     static_cast<int>(h), static_cast<qsizetype>(bytesPerLine), QImage::Format_RGB32);
        return image.copy();
    }
    // The main window as it shows now (null when it is not visible).
    QImage windowImage() const {
        const std::string id = visibleWindow();
        if (id.empty())
            return {};
        return screen().copy(geometry(id));
    }
    // The tray's strip along the top of the screen, on the right.
    QImage trayImage() const { return screen().copy(width - 240, 0, 240, trayHeight); }

    // How many pixels of `image` are within `tolerance` of `colour` in each channel.
    static int count(const QImage& image, const QColor& colour, int tolerance = 24) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (std::abs(c.red() - colour.red()) <= tolerance &&
                    std::abs(c.green() - colour.green()) <= tolerance &&
                    std::abs(c.blue() - colour.blue()) <= tolerance)
                    ++n;
            }
        }
        return n;
    }

private:
    static std::string trim(std::string s) {
        while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
            s.pop_back();
        return s;
    }
    // The display number Xvfb wrote, once its whole line is there; empty until then.
    static std::string displayIn(const std::string& file) {
        std::ifstream in(file);
        std::string line;
        if (!std::getline(in, line) || in.eof() || line.empty() ||
            line.find_first_not_of("0123456789") != std::string::npos)
            return {};
        return ":" + line;
    }
    void fail(const std::string& why) {
        std::ifstream log(folder_ + "/xvfb.log");
        failure_ = why + "; Xvfb says:\n" + std::string(std::istreambuf_iterator<char>(log), {});
    }
    static std::string first(const std::string& lines) { return trim(lines.substr(0, lines.find('\n'))); }

    TempDir dir_;
    std::string folder_;
    std::string display_;
    BackgroundProgram xvfb_, wm_, trayer_, other_;
    bool ready_ = false;
    std::string failure_;
};

} // namespace vantrel::test
