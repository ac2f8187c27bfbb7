// Document intake for the print-a-file window: what the user picks is examined, refused with a
// text key when the app cannot print it, and otherwise copied into a private folder of the app
// (the user may move or delete the original while the window is open or the job waits). Word
// and Excel documents are laid out into a PDF by the Office converter instead; a finished job's
// kept document can be picked to print again.
//
// Folders: every pick's copies go into "picked/picked-<ms since 1970>" under the app's folder
// (0700, files 0600), each under "<position>-<the last 60 characters of its name>". The next
// `choose` first removes the whole "picked" folder. A refused pick owns no folder and no
// open document.
//
// Threads: `ready` and `fromJob` only touch files and run on any thread (callers keep them off
// the main actor); `choose` and `prepareOffice` run on the main actor and answer there, once.
#pragma once

#include "Driver/FilePick.h"
#include "Office/OfficeConverter.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::FilePicker {

inline constexpr std::size_t maxPictures = 50;
// The characters of a chosen file's name a copy keeps (its end).
inline constexpr std::size_t copyNameChars = 60;
// How long a first Office layout runs before the preparing window shows.
inline constexpr std::int64_t prepareShowMs = 400;

// The type a file's extension names: "com.adobe.pdf", "public.image", another media type, or
// the empty text when the extension is unknown.
std::string typeOf(const std::filesystem::path& file);
// The media types the open panel offers: PDF, pictures, then the Word and Excel kinds it knows.
std::vector<std::string> types();
// "<index>-<the last 60 user-perceived characters of the name>", the name's UTF-8 repaired first.
std::string copyName(std::size_t index, const std::filesystem::path& file);
// The name shown for a pick of these files: the first one's name, " (+N)" for N more.
std::string pickName(const std::vector<std::filesystem::path>& files);

// Examines and copies `files` (at least one) into a new pick folder under `home`'s "picked"
// folder, named after `nowMs`. Refusals are picks with `error` set; nothing is thrown.
FilePick ready(const std::vector<std::filesystem::path>& files, const std::filesystem::path& home,
               std::int64_t nowMs);

// A pick that prints the job's kept document again; nothing when the document is gone or does
// not open.
std::optional<FilePick> fromJob(const std::shared_ptr<JobRecord>& job);

using Done = std::function<void(std::optional<FilePick>)>;

// What laying a Word or Excel document out needs around it.
struct Prepare {
    OfficeConverter* converter = nullptr; // OfficeConverter::shared() when not given
    // Shows the preparing window for the document `name`; `cancel` stops the layout. Gives the
    // action that closes the window again (without cancelling). Nothing shows when not given.
    std::function<std::function<void()>(const std::string& name, std::function<void()> cancel)> showPreparing;
};

// Opens the Word or Excel document and lays it out with the default options; the preparing
// window shows when that takes longer than `prepareShowMs`. Answers nothing when the user
// cancelled, a refusal when it cannot be laid out, else a pick of the laid-out PDF that owns the
// open session.
void prepareOffice(const std::filesystem::path& file, Prepare prepare, Done done);

// The open panel: the chosen files, or none when the user cancelled.
using Dialog = std::function<std::vector<std::filesystem::path>()>;

// Clears the picked folder, runs `dialog`, and answers its files' pick (or nothing).
void choose(const std::filesystem::path& home, const Dialog& dialog, Prepare prepare, Done done);

// Either of the above for files given by name (a demo default, tests): one Word or Excel
// document goes through `prepareOffice`, anything else through `ready` off the main actor.
void pickFiles(const std::vector<std::filesystem::path>& files, const std::filesystem::path& home,
               Prepare prepare, Done done);

} // namespace vantrel::FilePicker
