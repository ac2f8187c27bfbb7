/*
 * Turns chosen files, or the document a job kept, into a FilePick that either can be printed or
 * carries an error key. choose clears the old copies and hands the dialog's files to pickFiles,
 * which sends a lone Office document to prepareOffice and other picks to ready on a detached
 * thread. ready sorts the files by type, checks that they open and only then copies them, so a
 * refusal over type or content has written nothing to disk. prepareOffice runs its layout on a
 * second kind of detached thread. Both threads post their answer to the main actor, which alone
 * touches the waiting state.
 */
#include "PrintFile/FilePicker.h"

#include "Base/Log.h"
#include "Base/Random.h"
#include "Base/Utf8.h"
#include "Office/OfficeDocs.h"
#include "Platform/ImageDecoder.h"
#include "Platform/PdfDocument.h"
#include "Raster/PaperFit.h"
#include "Raster/RenderError.h"
#include "Runtime/Clock.h"
#include "Runtime/MainActor.h"
#include "Runtime/Thread.h"

#include <QMimeDatabase>
#include <QString>
#include <atomic>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

namespace vantrel::FilePicker {

namespace fs = std::filesystem;

namespace {

// Pictures are only checked here: a small decode tells a picture from anything else.
constexpr std::int64_t checkSide = 64;

// File names on disk may hold bytes that are not valid UTF-8, so they are repaired before they
// reach a label or ICU.
std::string shownName(const fs::path& file) {
    return repairUtf8(file.filename().string());
}

// Works on its own copy of the pick and drops files, pages and folder, so a refusal halfway
// through copying does not list files that are about to be deleted. The id, name and kind stay.
FilePick refused(FilePick pick, const char* key) {
    pick.files.clear();
    pick.pages = 0;
    pick.dir.reset();
    pick.error = key;
    return pick;
}

FilePick newPick() {
    FilePick pick;
    pick.id = Random::uuid();
    return pick;
}

// The page count of a PDF; 0 when it does not open.
std::int64_t pdfPages(const fs::path& file) {
    // A PDF that throws and one without pages look the same to the caller, which needs only one
    // test, pages < 1.
    try {
        return PdfDocument(file.string()).pageCount();
    } catch (const std::exception&) {
        return 0;
    }
}

// Copies `from` to `to` as a new file of the user's only (0600).
void copyPrivately(const fs::path& from, const fs::path& to) {
    // With copy_options::none an existing target is an error and is not overwritten. The copy
    // starts out with the source's mode and is narrowed afterwards; the folder, already closed to
    // other users, covers the time between.
    fs::copy_file(from, to, fs::copy_options::none);
    fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
}

} // namespace

std::string typeOf(const fs::path& file) {
    static const QMimeDatabase mimes;
    // MatchExtension goes by the name alone, so the content is not read and a wrongly named file
    // passes here; ready finds it out when it opens the file.
    const QMimeType type =
        mimes.mimeTypeForFile(QString::fromStdString(file.string()), QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault())
        return {};
    if (type.inherits(QStringLiteral("application/pdf")))
        return "com.adobe.pdf";
    // Whatever has an image type is a picture here, "scan.png" as much as an SVG; whether it can
    // be decoded is tested in ready.
    if (type.name().startsWith(QStringLiteral("image/")))
        return "public.image";
    return type.name().toStdString();
}

std::vector<std::string> types() {
    std::vector<std::string> out{"application/pdf", "image/jpeg", "image/png",  "image/gif", "image/bmp",
                                 "image/tiff",      "image/webp", "image/heic", "image/heif"};
    const QMimeDatabase mimes;
    auto add = [&](std::string_view ext) {
        // The database looks up file names, not bare extensions, so "docx" is asked for as
        // "x.docx". Extensions it does not know are left out, and two extensions of one type add a
        // single entry.
        const QMimeType type = mimes.mimeTypeForFile(
            QStringLiteral("x.") + QString::fromUtf8(ext.data(), ext.size()), QMimeDatabase::MatchExtension);
        if (!type.isValid() || type.isDefault())
            return;
        const std::string name = type.name().toStdString();
        if (std::find(out.begin(), out.end(), name) == out.end())
            out.push_back(name);
    };
    for (auto ext : OfficeDocs::wordExt)
        add(ext);
    for (auto ext : OfficeDocs::excelExt)
        add(ext);
    return out;
}

// The index keeps two files of the same name from different folders apart, and keeping the end of
// the name keeps the extension. For example, index 2 and "report.pdf" give "2-report.pdf".
std::string copyName(std::size_t index, const fs::path& file) {
    const std::string name = shownName(file);
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(name);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> chars(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    std::string tail = name;
    if (U_SUCCESS(status) && chars) {
        // The iterator refers to the text without copying it, so text must be declared before
        // chars and stay unchanged while it is in use.
        chars->setText(text);
        std::int32_t at = chars->last();
        // Steps back one user-perceived character at a time, so an accent or a joined emoji is not
        // cut in two. A plain name of 75 letters starts at 75 and ends at 15, which leaves the
        // last 60; a shorter name runs into DONE and is kept whole. If ICU gives no iterator, tail
        // is still the full name.
        for (std::size_t n = 0; n < copyNameChars; ++n) {
            const std::int32_t before = chars->previous();
            if (before == icu::BreakIterator::DONE) {
                at = 0;
                break;
            }
            at = before;
        }
        tail.clear();
        text.tempSubString(at).toUTF8String(tail);
    }
    return std::to_string(index) + "-" + tail;
}

// One file gives "a.png"; three give "a.png (+2)".
std::string pickName(const std::vector<fs::path>& files) {
    if (files.empty())
        return {};
    std::string name = shownName(files.front());
    if (files.size() > 1)
        name += " (+" + std::to_string(files.size() - 1) + ")";
    return name;
}

FilePick ready(const std::vector<fs::path>& files, const fs::path& home, std::int64_t nowMs) {
    FilePick pick = newPick();
    pick.name = pickName(files);

    // Office files are only noted, not added to kinds, so kindOf judges just the rest of the pick.
    std::vector<std::string> kinds;
    bool office = false;
    for (const auto& file : files) {
        if (OfficeDocs::isOffice(file.string()))
            office = true;
        else
            kinds.push_back(typeOf(file));
    }
    const PaperFit::Kind kind = PaperFit::kindOf(kinds);
    // A lone Office document goes to prepareOffice from pickFiles, so from there this case means
    // several files. Two Word documents leave kinds empty and give "file.mixed"; a Word document
    // beside files that kindOf calls unsupported gives "file.bad".
    if (office)
        return refused(pick,
                       !kinds.empty() && kind == PaperFit::Kind::unsupported ? "file.bad" : "file.mixed");

    switch (kind) {
    case PaperFit::Kind::mixed:
        return refused(pick, "file.mixed");
    case PaperFit::Kind::unsupported:
        return refused(pick, "file.bad");
    case PaperFit::Kind::images:
        pick.kind = JobDoc::images;
        // The count is tested before the first decode, so 51 pictures are refused without opening
        // one of them.
        if (files.size() > maxPictures)
            return refused(pick, "file.toomany");
        for (const auto& file : files) {
            if (!ImageDecoder::decode(file, checkSide))
                return refused(pick, "file.unreadable");
        }
        pick.pages = static_cast<std::int64_t>(files.size());
        break;
    case PaperFit::Kind::pdf:
        pick.kind = JobDoc::pdf;
        try {
            pick.pages = PdfDocument(files.front().string()).pageCount();
        } catch (const RenderError& error) {
            // The locked case is told only by the word "password" in the error's description;
            // rewording that message would turn it into "file.unreadable".
            return refused(pick,
                           std::string_view(error.description()).find("password") != std::string_view::npos
                               ? "file.locked"
                               : "file.unreadable");
        }
        if (pick.pages <= 0)
            return refused(pick, "file.unreadable");
        break;
    }

    const fs::path folder = home / "picked" / ("picked-" + std::to_string(nowMs));
    bool made = false;
    try {
        // The parent is closed to other users before the pick's folder is made in it, and that
        // folder before the first file is copied.
        fs::create_directories(folder.parent_path());
        fs::permissions(folder.parent_path(), fs::perms::owner_all, fs::perm_options::replace);
        // create_directory gives false for a folder that exists, as when two picks share a
        // millisecond. Throwing keeps their files apart, and made stays false so that the handler
        // leaves the earlier pick's folder alone.
        if (!fs::create_directory(folder))
            throw fs::filesystem_error("the pick's folder exists already", folder,
                                       std::make_error_code(std::errc::file_exists));
        made = true;
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
        for (std::size_t i = 0; i < files.size(); ++i) {
            const fs::path copy = folder / copyName(i, files[i]);
            copyPrivately(files[i], copy);
            pick.files.push_back(copy.string());
        }
    } catch (const std::exception& error) {
        // The error_code form is used because a failing removal must not throw out of this
        // handler.
        std::error_code ignored;
        if (made) // a folder that was there before is not ours to remove
            fs::remove_all(folder, ignored);
        Log::warn("print a file: could not copy " + Log::escaped(pick.name) + ": " +
                  Log::escaped(error.what()));
        return refused(pick, "file.unreadable");
    }
    // Set only once each file is copied, so a pick with a folder is a complete one.
    pick.dir = folder;
    return pick;
}

// Nothing is copied: the pick names the job's own files and carries the job in again, and dir
// stays unset. A picture document counts one page for each file, a PDF is opened to count them.
std::optional<FilePick> fromJob(const std::shared_ptr<JobRecord>& job) {
    if (!job)
        return std::nullopt;
    const auto doc = job->doc();
    if (!doc || !doc->exists())
        return std::nullopt;
    FilePick pick = newPick();
    pick.name = job->name();
    pick.kind = doc->kind;
    pick.files = doc->files;
    pick.again = job;
    if (doc->kind == JobDoc::pdf) {
        try {
            pick.pages = PdfDocument(doc->files.front()).pageCount();
        } catch (const std::exception&) {
            Log::warn("print again: " + Log::escaped(job->id()) + ": the document does not open");
            return std::nullopt;
        }
        if (pick.pages <= 0)
            return std::nullopt;
    } else {
        pick.pages = static_cast<std::int64_t>(doc->files.size());
    }
    return pick;
}

void prepareOffice(const fs::path& file, Prepare prepare, Done done) {
    OfficeConverter& converter = prepare.converter ? *prepare.converter : OfficeConverter::shared();
    FilePick pick = newPick();
    pick.name = shownName(file);

    std::optional<std::string> errorKey;
    // A document that cannot be opened is answered at once, before a timer or thread exists that
    // would need undoing.
    std::shared_ptr<OfficeSession> session = converter.open(file, errorKey);
    if (!session) {
        pick.error = errorKey.value_or("file.office.failed");
        done(std::move(pick));
        return;
    }

    // What the main actor keeps while the layout runs: the timer of the preparing window and,
    // once it shows, the action that closes it.
    struct Waiting {
        std::optional<Executor::TimerId> timer;
        std::function<void()> closeWindow;
    };
    auto waiting = std::make_shared<Waiting>();
    auto cancel = std::make_shared<CancelFlag>();
    if (prepare.showPreparing) {
        // A layout that ends within the 400 ms shows no window, since its answer stops this timer
        // first.
        waiting->timer = MainActor::startTimer(
            prepareShowMs, false, [waiting, cancel, name = pick.name, show = prepare.showPreparing] {
                // The timer has fired, so its id is forgotten and the answer below does not stop
                // it again.
                waiting->timer.reset();
                if (cancel->isCancelled())
                    return;
                waiting->closeWindow = show(name, [cancel] { cancel->cancel(); });
            });
    }

    // Pages are counted on this thread too, because opening the PDF on the main actor could hold
    // up the window.
    Thread::detached(
        [session, cancel, waiting, pick = std::move(pick), done = std::move(done)]() mutable {
            OfficeConverter::Result result = session->layout(OfficeOptions::defaults(), cancel);
            std::int64_t pages = 0;
            if (result.pdf && !result.canceled)
                pages = pdfPages(*result.pdf);
            MainActor::tryPost([session, waiting, result = std::move(result), pages, pick = std::move(pick),
                                done = std::move(done)]() mutable {
                // The timer is stopped before done is called; otherwise the preparing window could
                // still open after the answer, with nothing left to close it.
                if (waiting->timer)
                    MainActor::stopTimer(*waiting->timer);
                waiting->timer.reset();
                // The action is taken out before it is called, so it runs at most once.
                if (auto close = std::exchange(waiting->closeWindow, nullptr))
                    close();
                // Cancelling is tested before the result, so a PDF that was finished anyway is
                // dropped and no error is shown.
                if (result.canceled) {
                    session->dispose();
                    done(std::nullopt);
                    return;
                }
                // A PDF without readable pages is a failure as well, and always gets the general
                // key; without a PDF the converter's own key is preferred. The session is disposed
                // of before the answer, so a refusal does not carry it.
                if (!result.pdf || pages < 1) {
                    session->dispose();
                    pick.error = result.pdf ? std::string("file.office.failed")
                                            : result.errorKey.value_or("file.office.failed");
                    done(std::move(pick));
                    return;
                }
                pick.files = {result.pdf->string()};
                pick.pages = pages;
                // From here the pick holds the session, which is why this path alone does not
                // dispose of it.
                pick.office = session;
                pick.officeInfo = result.info;
                done(std::move(pick));
            });
        },
        ThreadOptions{.stackSize = 0, .name = "vantrel.prepare"});
}

void pickFiles(const std::vector<fs::path>& files, const fs::path& home, Prepare prepare, Done done) {
    if (files.empty()) {
        done(std::nullopt);
        return;
    }
    if (files.size() == 1 && OfficeDocs::isOffice(files.front().string())) {
        prepareOffice(files.front(), std::move(prepare), std::move(done));
        return;
    }
    // Read before the thread starts, so the folder is named after the moment of the pick and not
    // of the copying.
    const std::int64_t now = Clock::current()->wallMs();
    Thread::detached(
        [files, home, now, done = std::move(done)]() mutable {
            FilePick pick = ready(files, home, now);
            MainActor::tryPost(
                [pick = std::move(pick), done = std::move(done)]() mutable { done(std::move(pick)); });
        },
        ThreadOptions{.stackSize = 0, .name = "vantrel.intake"});
}

void choose(const fs::path& home, const Dialog& dialog, Prepare prepare, Done done) {
    std::error_code ignored;
    // Done before the dialog opens, so the copies of earlier picks go even when the user then
    // cancels. A failed removal does not stop the pick.
    fs::remove_all(home / "picked", ignored);
    // A missing dialog gives an empty list, which pickFiles answers like a cancelled one.
    pickFiles(dialog ? dialog() : std::vector<fs::path>{}, home, std::move(prepare), std::move(done));
}

} // namespace vantrel::FilePicker
