// What the real-app relay tests share: the relay emulator (a signed door list on its download
// service, one door, the printer's end bridged to a printer emulator), the app under Xvfb with a
// window manager, and ways to read the window back (pixels, tesseract, window names).
#pragma once
#include "Base/Bytes.h"
#include "Driver/TestPdf.h"
#include "Kit/Kel.h"
#include "Remote/Noise.h"
#include "Remote/OfficeRules.h"
#include "Remote/RemoteBook.h"
#include "Remote/RemoteIdentity.h"
#include "Remote/RemoteWire.h"
#include "RemoteUi/OfficeFixture.h"
#include "Shell/XSession.h"
#include "Support/AppHarness.h"
#include "Support/DoorListSigner.h"
#include "Support/PrinterEmulator.h"
#include "Support/PrivateNetwork.h"
#include "Support/RelayEmulator.h"
#include "Support/TestKey.h"
#include "Text/Palette.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <sodium.h>
#include <sstream>
#include <thread>

namespace relayapp {

using namespace vantrel;
using nlohmann::json;
using test::AppHarness;
using test::EmuSession;
using test::EmuType;
using test::XSession;
namespace fs = std::filesystem;

inline constexpr const char* serial = "A1B2C3D4E5F6";    // hexadecimal, as a printer on the network answers
inline const std::string printerId = "abcdefgh234567zz"; // NOLINT(cert-err58-cpp): a test fixture's name
inline constexpr int doorPort = 8443;                    // fixed: the namespace is the test's own
inline constexpr int filesPort = 8444;

inline Bytes filled(std::size_t n, std::uint8_t value) {
    return Bytes(n, value);
}
inline const Bytes printerStatic = filled(32, 0x21); // NOLINT(cert-err58-cpp)
inline const Bytes inviteCode = filled(16, 0x5c);    // NOLINT(cert-err58-cpp)

inline std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The ticket a door checks: SHA-256 of the label, the printer id and the proof, cut to 16 bytes.
inline Bytes ticket(const std::string& label, ByteView proof) {
    const std::string text = label + printerId + std::string(proof.begin(), proof.end());
    Bytes digest(crypto_hash_sha256_BYTES);
    crypto_hash_sha256(digest.data(), view(text).data(), text.size());
    digest.resize(16);
    return digest;
}

inline std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

// The printer on loopback at a free port, behind the relay only: the app is never told where.
inline std::unique_ptr<test::PrinterEmulator> printerBehindTheRelay() {
    test::PrinterEmulator::Options options;
    options.key = test::testKey();
    options.serial = serial;
    auto printer = std::make_unique<test::PrinterEmulator>(options);
    printer->setStatusJson(
        std::string(R"({"sn":")") + serial +
        R"(","fw":"2.4.1","proto":5,"name":"Front desk","state":"idle","paper":1,"toner":80})");
    return printer;
}

// The relay emulator: the door list signed by `signer` on its download service, one door, and
// behind it the printer's `end`.
inline std::unique_ptr<test::RelayEmulator> relayWith(const test::DoorListSigner& signer, const json& end) {
    const std::string list =
        json{{"product", "VANTREL-RELAY"},
             {"v", 1},
             {"ttl_h", 24},
             {"doors", {{{"url", "wss://localhost:" + std::to_string(doorPort)}, {"prio", 1}}}}}
            .dump();
    const json config{{"https",
                       {{{"name", "files"},
                         {"port", filesPort},
                         {"routes",
                          {{"/relay/doors.json", {{"body", list}}},
                           {"/relay/doors.json.sig", {{"body", signer.sign(list)}}}}}}}},
                      {"doors", {{{"name", "door"}, {"port", doorPort}}}},
                      {"printers", {{printerId, end}}}};
    return std::make_unique<test::RelayEmulator>(config);
}

// The relay emulator: the signed door list on the download service, one door, and behind it the
// printer's end bridged to `printerPort`, knowing `devices` (public keys, hex) and the invitation.
inline std::unique_ptr<test::RelayEmulator> relayFor(const test::DoorListSigner& signer, int printerPort,
                                                     const std::vector<std::string>& devices) {
    const json end{{"staticKey", toHex(printerStatic)},
                   {"devices", devices},
                   {"codes", {toHex(inviteCode)}},
                   {"name", "Front desk"},
                   {"until", 4000000000u},
                   {"serial", serial},
                   {"bridge", {{"host", "127.0.0.1"}, {"port", printerPort}}}};
    return relayWith(signer, end);
}

// The owner's printer on the local network (spool port 9120, its web page on 80) with remote office
// on or off, whose invitations name the relay's printer end: its id, its key and, in turn, each of
// `codes`. Null when a port is taken.
struct OfficePrinter {
    static constexpr const char* serial = "AABBCCDDEEFF";
    static constexpr int port = 9120; // the printer protocol's: the namespace is the test's own
    test::EmuOffice office;
    std::unique_ptr<test::PrinterEmulator> emu; // after `office`: it goes first, with its hooks
    std::vector<Bytes> codes;
    bool on = false;      // what the status page says of remote office
    std::size_t made = 0; // invitations made, under office.lock

    // Sets the status page; with `events`, its counter of remote-office events ("rme") too.
    void publish(std::optional<std::size_t> events = std::nullopt) {
        emu->setStatusJson(std::string(R"({"sn":")") + serial +
                           R"(","fw":"2.4.1","proto":5,"name":"Office","state":"idle","paper":1,"rm":)" +
                           (on ? "1" : "0") + R"(,"rml":3)" +
                           (events ? R"(,"rme":)" + std::to_string(*events) : std::string()) + "}");
    }
};
inline std::unique_ptr<OfficePrinter> officePrinter(bool on, std::vector<Bytes> codes = {inviteCode}) {
    auto owned = std::make_unique<OfficePrinter>();
    test::PrinterEmulator::Options o;
    o.key = test::testKey();
    o.proto = 5;
    o.serial = OfficePrinter::serial;
    owned->emu = std::make_unique<test::PrinterEmulator>(o);
    owned->codes = std::move(codes);
    owned->on = on;
    owned->publish();
    test::EmuOffice& office = owned->office;
    office.on = on;
    office.id = printerId;
    std::copy(owned->codes.front().begin(), owned->codes.front().end(), office.code.begin());
    office.install(*owned->emu);
    owned->emu->on(EmuType::RM_INVITE, [printer = owned.get()](EmuSession& s, const test::EmuFrame& f) {
        std::lock_guard guard(printer->office.lock);
        const int dur = f.payload.at(0);
        printer->office.invites.push_back(dur);
        if (dur == 0) {
            s.send(EmuType::RM_DONE, test::EmuPayload().u8(0x32).u8(0).str(""));
            return true;
        }
        const Bytes& code = printer->codes.at(printer->made++ % printer->codes.size());
        s.send(EmuType::RM_INVITE_OK, test::EmuPayload()
                                          .str(printerId)
                                          .bytes(Noise::publicKey(printerStatic))
                                          .bytes(code)
                                          .u16(static_cast<unsigned>(printer->office.lifeS)));
        return true;
    });
    if (owned->emu->listen("127.0.0.1", OfficePrinter::port) != OfficePrinter::port ||
        owned->emu->listenHttp("127.0.0.1", 80) != 80)
        return nullptr;
    return owned;
}

// The invitation the printer's owner would hand out, and its link on the configured page.
inline RemoteWire::Invite invite() {
    return RemoteWire::Invite{printerId, Noise::publicKey(printerStatic), inviteCode};
}
inline constexpr const char* inviteHost = "invite.example.test";
inline std::string webLink() {
    return std::string("https://") + inviteHost + "/r#" + invite().fragment();
}

// How many device sockets reached the door.
inline std::size_t handshakes(const test::RelayEmulator& relay) {
    std::size_t n = 0;
    for (const auto& request : relay.requests())
        n += request.value("path", "").starts_with("/device/");
    return n;
}

// The words tesseract reads in `image` (enlarged three times: the window's text is small).
inline std::string ocr(const QImage& image, const fs::path& folder) {
    if (image.isNull())
        return {};
    const fs::path png = folder / "ocr.png";
    image.scaled(image.width() * 3, image.height() * 3, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .save(QString::fromStdString(png.string()));
    return test::runProgram({"tesseract", png.string(), "stdout", "--psm", "11"}, {"OMP_THREAD_LIMIT=1"}).out;
}

// The first visible window whose name starts with `name`; empty when there is none.
inline std::string windowNamed(const XSession& x, const std::string& name) {
    const std::string ids = x.x({"xdotool", "search", "--onlyvisible", "--name", "^" + name}).out;
    return ids.substr(0, ids.find('\n'));
}

// Every regular file under `folder` whose bytes hold `text`.
inline std::vector<fs::path> filesHolding(const fs::path& folder, const std::string& text) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && contents(entry.path()).find(text) != std::string::npos)
            out.push_back(entry.path());
    }
    return out;
}

// The relay line's corner of the window: the facts right of the picture, above the title.
inline QImage relayCorner(const XSession& x) {
    const QImage window = x.windowImage();
    return window.isNull() ? window : window.copy(540, 100, window.width() - 540, 160);
}

class RelayApp : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::enterPrivateNetwork()) << "needs root";
        ASSERT_GE(sodium_init(), 0);
        test::useTestKey();
        test::RelayEmulator::certificates(); // made before any copy starts
    }

    // A copy whose relay, door list and invitation page are the relay emulator's, trusting its CA.
    AppHarness::Options appOptions(const XSession& x) const {
        AppHarness::Options options;
        options.program = VANTREL_APP_PROGRAM;
        options.display = x.display();
        options.config = {{"relayHost", "localhost:" + std::to_string(doorPort)},
                          {"downloadHost", "localhost:" + std::to_string(filesPort)},
                          {"inviteHost", inviteHost},
                          {"releasePublicKey", toHex(signer_.pub)},
                          // A search of its own on loopback, where no printer answers: never the
                          // computer's networks.
                          {"sweep", "127.0.0.8/30"}};
        const fs::path certs = test::RelayEmulator::certificates();
        options.environment = {"SSL_CERT_FILE=" + (certs / "ca.pem").string(),
                               "SSL_CERT_DIR=" + certs.string()};
        return options;
    }

    // The owner's copy, in English, opening on the Printer tab of its printer `printerSerial` on loopback.
    AppHarness::Options ownerOptions(const XSession& x, const char* printerSerial) const {
        AppHarness::Options options = appOptions(x);
        options.defaults = {{"language", "en"},
                            {"printerSerial", printerSerial},
                            {"printerIp", "127.0.0.1"},
                            {"startTab", "1"}};
        return options;
    }

    // The real backend, as CUPS would start it for a queue on vantrel:/wifi, with `file`.
    void print(const AppHarness& app, const fs::path& file, int job) {
        backends_.emplace_back(std::make_unique<test::BackgroundProgram>());
        backends_.back()->start({"env", "DEVICE_URI=vantrel:/wifi", VANTREL_BACKEND_PROGRAM,
                                 std::to_string(job), "root", "report", "1", "", file.string()},
                                (app.home() / ("backend-" + std::to_string(job) + ".log")).string());
    }

    test::DoorListSigner signer_; // the release key of the door list, made for the test
    std::vector<std::unique_ptr<test::BackgroundProgram>> backends_;
};

// ---- Reading where words and colours stand, clicking there, and the relay of a printer that is
// also on the local network.

// A word tesseract reads in an image, and its box in the image's pixels.
struct OcrWord {
    std::string text;
    QRect box;
};
inline std::vector<OcrWord> ocrWords(const QImage& image, const fs::path& folder) {
    std::vector<OcrWord> words;
    if (image.isNull())
        return words;
    constexpr int scale = 3; // the window's text is small
    const fs::path png = folder / "ocr-words.png";
    image
        .scaled(image.width() * scale, image.height() * scale, Qt::IgnoreAspectRatio,
                Qt::SmoothTransformation)
        .save(QString::fromStdString(png.string()));
    std::istringstream lines(
        test::runProgram({"tesseract", png.string(), "stdout", "--psm", "11", "tsv"}, {"OMP_THREAD_LIMIT=1"})
            .out);
    std::string line;
    std::getline(lines, line); // the column names
    while (std::getline(lines, line)) {
        // level, page, block, paragraph, line, word, left, top, width, height, confidence, text
        std::vector<std::string> field;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');)
            field.push_back(cell);
        if (field.size() < 12 || field[11].find_first_not_of(' ') == std::string::npos)
            continue;
        words.push_back(
            {field[11], QRect(std::atoi(field[6].c_str()) / scale, std::atoi(field[7].c_str()) / scale,
                              std::atoi(field[8].c_str()) / scale, std::atoi(field[9].c_str()) / scale)});
    }
    return words;
}

// The centre of the first run of words in `image` that reads `phrase` (words split at spaces,
// punctuation around each aside).
inline std::optional<QPoint> wordAt(const QImage& image, const std::string& phrase, const fs::path& folder) {
    std::vector<std::string> wanted;
    std::istringstream split(phrase);
    for (std::string w; split >> w;)
        wanted.push_back(w);
    const auto bare = [](const std::string& text) {
        const char* alnum = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        const std::size_t from = text.find_first_of(alnum);
        return from == std::string::npos ? std::string()
                                         : text.substr(from, text.find_last_of(alnum) - from + 1);
    };
    const auto words = ocrWords(image, folder);
    for (std::size_t i = 0; !wanted.empty() && i + wanted.size() <= words.size(); ++i) {
        QRect box;
        std::size_t k = 0;
        for (; k < wanted.size() && bare(words[i + k].text) == wanted[k]; ++k)
            box |= words[i + k].box;
        if (k == wanted.size())
            return box.center();
    }
    return std::nullopt;
}

// Whether a pixel is `c`, give or take 6 in each channel.
inline std::function<bool(QRgb)> near(const QColor& c) {
    return [c](QRgb p) {
        return std::abs(qRed(p) - c.red()) <= 6 && std::abs(qGreen(p) - c.green()) <= 6 &&
               std::abs(qBlue(p) - c.blue()) <= 6;
    };
}

// The centre of the pixels that `match` in the rows of `area` holding from `minRow` to `maxRow`
// of them (a button's rows, not a line of text's), in the image's pixels; nothing when none.
inline std::optional<QPoint> centreOf(const QImage& image, const std::function<bool(QRgb)>& match, int minRow,
                                      int maxRow = std::numeric_limits<int>::max(), QRect area = {}) {
    if (area.isNull())
        area = image.rect();
    area &= image.rect();
    long sx = 0, sy = 0, n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        int row = 0;
        for (int col = area.left(); col <= area.right(); ++col)
            row += match(image.pixel(col, y));
        if (row < minRow || row > maxRow)
            continue;
        for (int col = area.left(); col <= area.right(); ++col) {
            if (match(image.pixel(col, y))) {
                sx += col;
                sy += y;
                ++n;
            }
        }
    }
    return n == 0 ? std::optional<QPoint>() : std::optional<QPoint>(QPoint(int(sx / n), int(sy / n)));
}

// Where `find` locates a control once two looks 300 ms apart agree: the page has stopped moving (a
// click on a spot taken while it scrolled lands elsewhere). Nothing while it moves or is not there.
inline std::optional<QPoint> steadily(const std::function<std::optional<QPoint>()>& find) {
    const auto first = find();
    if (!first)
        return first;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto second = find();
    return second == first ? second : std::nullopt;
}

// A click at `at` inside `window` (the window manager's frame left out).
inline void clickIn(const XSession& x, const std::string& window, QPoint at) {
    const QRect inside = x.geometry(window);
    x.x({"xdotool", "mousemove", std::to_string(inside.x() + at.x()), std::to_string(inside.y() + at.y()),
         "click", "1"});
}

// The relay emulator for a printer that is on the local network too: its end answers as
// `printerSerial`, bridges to `printerPort` and admits each of `codes` as an invitation.
inline std::unique_ptr<test::RelayEmulator> relayOf(const test::DoorListSigner& signer, int printerPort,
                                                    const std::string& printerSerial,
                                                    const std::vector<Bytes>& codes) {
    json hex = json::array();
    for (const auto& code : codes)
        hex.push_back(toHex(code));
    const json end{{"staticKey", toHex(printerStatic)},
                   {"devices", json::array()},
                   {"codes", hex},
                   {"name", "Office"},
                   {"serial", printerSerial},
                   {"bridge", {{"host", "127.0.0.1"}, {"port", printerPort}}}};
    return relayWith(signer, end);
}

} // namespace relayapp
