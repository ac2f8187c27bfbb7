/*
 * Keeps the window's choices consistent while the user edits them and turns them into a print
 * order. A setter writes its observable, then calls `updateLook` if the preview may change and
 * `clampCopies` if the page count or two-sided printing may. Office options go through `relayout`,
 * which takes a cached layout or starts a thread; both roads end in `apply`, which swaps the
 * previewed document. Threads touch no member: they post back to the main actor, where `alive_`,
 * `closed_` and the cancel flag or document tell whether the result still counts. `choice` checks
 * the limits again before handing over.
 */
#include "PrintFile/PrintFileModel.h"

#include "Base/FormatDouble.h"
#include "Base/Log.h"
#include "Base/Rounding.h"
#include "Platform/PdfDocument.h"
#include "Runtime/MainActor.h"
#include "Runtime/Thread.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace vantrel {

namespace {

// Compares without regard to case. The sizes are tested first because `std::equal` reads as many
// characters of `b` as `a` has, and the casts are needed because `std::toupper` is undefined for
// negative values.
bool sameSerial(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

bool listed(const std::string& serial, const std::vector<PrinterDirectory::Entry>& targets) {
    return serial.size() == 12 && std::any_of(targets.begin(), targets.end(), [&](const auto& entry) {
               return sameSerial(entry.serial, serial);
           });
}

// Gives 0 for a PDF that cannot be opened; `relayout` takes less than one page as a failed layout.
std::int64_t countPages(const std::filesystem::path& pdf) {
    try {
        return PdfDocument(pdf.string()).pageCount();
    } catch (const std::exception&) {
        return 0;
    }
}

} // namespace

bool PrintFileModel::pagesDiffer(const std::filesystem::path& pdf) {
    try {
        PdfDocument doc(pdf.string());
        if (doc.pageCount() < 2)
            return false;
        double s1 = 0, l1 = 0;
        if (auto first = doc.displayedSize(0)) {
            s1 = std::min(first->width, first->height);
            l1 = std::max(first->width, first->height);
        }
        for (int i = 1; i < doc.pageCount(); ++i) {
            auto size = doc.displayedSize(i);
            if (!size)
                continue;
            const double s = std::min(size->width, size->height);
            const double l = std::max(size->width, size->height);
            // Short sides are compared with short and long with long, so a turned page counts as
            // equal. With a first page of 210 x 297, a page of 216 x 279 passes on the short side
            // (6 against 6.3) but not on the long one (18 against 8.91), so the answer is true.
            if (std::abs(s - s1) > 0.03 * s1 || std::abs(l - l1) > 0.03 * l1)
                return true;
        }
    } catch (const std::exception&) {
    }
    return false;
}

void PrintFileModel::LayoutRuns::ended() {
    if (--running > 0)
        return;
    // The list is moved out before the calls: a callback may start a layout and queue another
    // callback, which would otherwise change the vector during the loop. What is queued that way
    // waits for the next idle moment.
    auto waiting = std::move(whenIdle);
    whenIdle.clear();
    for (auto& fn : waiting)
        fn();
}

template <class T> void PrintFileModel::publish(Observable<T>& value) {
    connections_.push_back(value.connect([this](const T&) { changed.emit(); }));
}

PrintFileModel::PrintFileModel(FilePick pick, std::shared_ptr<PrintFileHost> host, Seams seams)
    : pick_(std::move(pick)), host_(std::move(host)), layoutFn_(std::move(seams.layout)),
      worker_(PreviewWorker::make(std::move(seams.openSource))) {
    // The function takes its own copy of `office` instead of `this`, because it runs on the layout
    // thread, which can outlast the model.
    if (!layoutFn_ && pick_.office) {
        layoutFn_ = [office = pick_.office](const OfficeOptions& o, std::shared_ptr<CancelFlag> flag) {
            return office->layout(o, std::move(flag));
        };
    }

    // The first printer: the reprinted job's, the chosen one, the first listed, then unlisted ones.
    const auto targets = host_->printTargets();
    const std::string job = pick_.again ? pick_.again->printerSerial() : std::string();
    const std::string saved = host_->chosenSerial();
    std::optional<std::string> first;
    // A listed chosen printer goes before an unlisted job printer. An unlisted serial is taken
    // only when the list is empty, and the job's then only if it is 12 characters long.
    if (listed(job, targets))
        first = job;
    else if (listed(saved, targets))
        first = saved;
    else if (!targets.empty())
        first = targets.front().serial;
    else if (job.size() == 12)
        first = job;
    else if (!saved.empty())
        first = saved;
    picks.set(PrinterPick(first ? std::optional<std::string_view>(*first) : std::nullopt));

    // No paper for a PDF means that its own page sizes count, which is the case where `dupWhy`
    // looks at `mixed`.
    paper.set(pick_.kind == JobDoc::pdf ? std::nullopt : std::optional<Paper>(Paper::a4));
    pages.set(PageChoice(std::max<std::int64_t>(1, pick_.pages), "", PageParity::all));

    if (pick_.office || pick_.kind == JobDoc::pdf) {
        doc_ = pick_.files.empty() ? PreviewDoc::images({}) : PreviewDoc::pdf(pick_.files.front());
    } else {
        doc_ = PreviewDoc::images({pick_.files.begin(), pick_.files.end()});
    }
    // The pick arrives with a finished layout. Storing it under the default options lets a return
    // to them skip the converter.
    if (pick_.office && !pick_.files.empty()) {
        layouts_[OfficeOptions::defaults().key()] =
            Layout{pick_.files.front(), pick_.officeInfo, pick_.pages};
        info.set(pick_.officeInfo);
    }

    // A reprint starts from the options of the old job, if it still has a document, and not from
    // this computer's defaults.
    std::optional<JobPrintOptions> kept;
    if (pick_.again) {
        if (auto jobDoc = pick_.again->doc())
            kept = jobDoc->options;
    }
    opt.set((kept ? *kept : JobPrintOptions::of(host_->printSettings())).normal());
    marginText.set(mm(opt.get().fullBleedMarginMm));

    // Connected after the starting values are set, so building the model does not emit `changed`.
    publish(picks);
    publish(copies);
    publish(copiesText);
    publish(copiesCut);
    publish(paper);
    publish(turn);
    publish(pages);
    publish(rangeText);
    publish(cur);
    publish(opts);
    publish(want);
    publish(info);
    publish(busy);
    publish(layoutNote);
    publish(previewRev);
    publish(generation);
    publish(opt);
    publish(optOpen);
    publish(optSaved);
    publish(marginText);
    publish(mixed);
}

// Does not wait for a running layout. Its posted result finds `alive_` expired and leaves the
// members alone.
PrintFileModel::~PrintFileModel() {
    if (layoutCancel_)
        layoutCancel_->cancel();
    worker_->stop();
}

// --- life ---

void PrintFileModel::start() {
    if (refused() || started_ || closed_)
        return;
    started_ = true;
    watch_ = host_->watch();
    host_->lookOutside();
    // The worker reports from outside the main actor, so the work is posted. `weak` has to be
    // tested first, since `this` may be gone by then; an image of an older generation is dropped
    // and does not cause a redraw.
    worker_->setDeliver([weak = std::weak_ptr<bool>(alive_), this](std::int64_t, std::int64_t delivered) {
        MainActor::tryPost([weak, this, delivered] {
            if (!weak.lock() || closed_ || delivered != generation.get())
                return;
            previewRev.set(previewRev.get() + 1);
        });
    });
    worker_->start();
    updateLook();
    measureMixed();
}

// `closed_` is set first and stays set, so results still on their way are ignored and later calls
// to `request`, `updateLook` and `relayout` do nothing. Layout threads may still be running on
// return; use `afterLayouts` before removing what they use.
void PrintFileModel::close() {
    if (closed_)
        return;
    closed_ = true;
    watch_.reset();
    if (layoutCancel_)
        layoutCancel_->cancel();
    worker_->stop();
}

// The counter is shared with the running layouts, so a waiting `fn` is called even if the model
// has been destroyed meanwhile. It must not count on the model being there.
void PrintFileModel::afterLayouts(std::function<void()> fn) {
    if (runs_->running == 0)
        fn();
    else
        runs_->whenIdle.push_back(std::move(fn));
}

// --- navigation and preview ---

void PrintFileModel::go(std::int64_t index) {
    const std::int64_t count = pages.get().count();
    // With no pages the upper bound below would be -1, under the lower bound 0, which `std::clamp`
    // does not allow.
    if (busy.get() || count == 0)
        return;
    cur.set(std::clamp<std::int64_t>(index, 0, count - 1));
    request();
}

void PrintFileModel::request() {
    if (closed_ || refused())
        return;
    const std::int64_t at = cur.get();
    std::vector<std::int64_t> thumbs;
    for (auto page : visible) {
        if (page < pages.get().count())
            thumbs.push_back(page);
    }
    // Nearest to the current page first, and at equal distance the later page. At page 5 with 3,
    // 4, 6 and 7 visible the order is 6, 4, 7, 3.
    std::stable_sort(thumbs.begin(), thumbs.end(), [at](std::int64_t a, std::int64_t b) {
        const auto da = std::abs(a - at), db = std::abs(b - at);
        return da != db ? da < db : a > b;
    });
    worker_->want(at, std::move(thumbs));
}

// Gathers what the preview depends on apart from the document. The first ticked printer in the
// list stands for all ticked ones: the loop stops there even if it has no calibration, and the
// placement from the settings then stays.
PreviewLook PrintFileModel::look() {
    const PrintSettings s = host_->printSettings();
    PlacementSettings placement = s.placement;
    for (const auto& entry : host_->printTargets()) {
        if (!picks.get().has(entry.serial))
            continue;
        // The calibration counts in hundredths of a millimetre: 150 becomes a shift of 1.5 mm. It
        // replaces the shift from the settings and is not added to it.
        if (auto board = boardOf(entry); board && board->cal) {
            placement.shiftYMm = static_cast<double>(board->cal->y) / 100.0;
            placement.shiftXMm = static_cast<double>(board->cal->x) / 100.0;
        }
        break;
    }
    const JobPrintOptions o = shown(opt.get());
    PreviewLook out;
    out.paper = paper.get();
    // An Office document is turned by its layout, so turning the pages here would do it twice.
    out.turn = pick_.office ? PageTurn::automatic : turn.get();
    out.whitePoint = s.whitePoint;
    out.darkness = o.darkness;
    out.placement = placement;
    out.fit = o.fullBleedFit;
    out.margin = o.fullBleedMarginMm;
    return out;
}

// Cheap to call after any change: the same key means the same look, and the rendered pages are
// kept.
void PrintFileModel::updateLook() {
    if (closed_ || refused())
        return;
    const PreviewLook now = look();
    const std::string key = now.key();
    if (key == lookKey_)
        return;
    lookKey_ = key;
    // A delivery for the new generation is posted to this same actor, so it cannot be compared
    // with `generation` before the new number is stored.
    generation.set(worker_->regenerate(doc_, now));
    request();
}

// --- printers ---

std::optional<BoardInfo> PrintFileModel::boardOf(const PrinterDirectory::Entry& entry) {
    if (entry.net)
        return entry.net;
    // The cable's record is a single one, so it is used just for the entry that is also the chosen
    // printer; another cable entry has no record.
    if (entry.cable && sameSerial(entry.serial, host_->chosenSerial()))
        return host_->usbBoard();
    return std::nullopt;
}

std::vector<std::string>
PrintFileModel::targetSerials(const std::vector<PrinterDirectory::Entry>& targets) const {
    std::vector<std::string> serials;
    for (const auto& entry : targets)
        serials.push_back(entry.serial);
    return serials;
}

void PrintFileModel::selectAllOrNone() {
    PrinterPick next = picks.get();
    next.selectAllOrNone(targetSerials(host_->printTargets()));
    picks.set(next);
    updateLook();
}

void PrintFileModel::togglePrinter(const std::string& serial) {
    PrinterPick next = picks.get();
    next.toggle(serial);
    picks.set(next);
    updateLook();
}

// --- pages ---

void PrintFileModel::setRangeText(const std::string& text) {
    if (text == rangeText.get())
        return;
    rangeText.set(text);
    PageChoice next = pages.get();
    next.setRange(text);
    pages.set(next);
    clampCopies();
}

void PrintFileModel::setParity(PageParity parity) {
    PageChoice next = pages.get();
    next.setParity(parity);
    pages.set(next);
    clampCopies();
}

void PrintFileModel::togglePage(std::int64_t index) {
    // `apply` rebuilds the page choice from the range and the parity, so a page flipped during a
    // layout would be lost.
    if (busy.get())
        return;
    PageChoice next = pages.get();
    next.toggle(index);
    pages.set(next);
    clampCopies();
}

// --- copies ---

std::int64_t PrintFileModel::maxCopies() {
    // Keeps pages times copies within 65535 and copies within 999. Two-sided printing rounds the
    // pages up to even: 101 pages allow 648 copies on one side, but count as 102 and allow 642 on
    // both. No selected page counts as one, which avoids a division by zero, and the last line
    // leaves at least one copy.
    std::int64_t n = std::max<std::int64_t>(1, static_cast<std::int64_t>(pages.get().pages().size()));
    if (opt.get().duplex && !dupWhy())
        n += n % 2;
    return std::max<std::int64_t>(1, std::min<std::int64_t>(999, 65535 / n));
}

// Lowers the count and never raises it: when the limit grows again, the reduced number stays until
// the user changes it. `copiesCut` records that the model made the cut.
void PrintFileModel::clampCopies() {
    const std::int64_t m = maxCopies();
    if (copies.get() <= m)
        return;
    copies.set(m);
    copiesText.set(std::to_string(m));
    copiesCut.set(true);
}

void PrintFileModel::step(std::int64_t d) {
    copies.set(std::min(maxCopies(), std::max<std::int64_t>(1, copies.get() + d)));
    copiesText.set(std::to_string(copies.get()));
    copiesCut.set(false);
}

void PrintFileModel::typedCopies(const std::string& text) {
    std::string digits;
    for (char c : text) {
        // At most three digits are kept, so the conversion below cannot overflow.
        if (c >= '0' && c <= '9' && digits.size() < 3)
            digits += c;
    }
    // Corrects the text alone; the count waits for a call with clean text.
    if (digits != text) {
        copiesText.set(digits);
        return;
    }
    copiesText.set(text);
    // An empty field leaves the last count in force, so the user can clear it and type anew.
    if (digits.empty())
        return;
    const std::int64_t n = std::stoll(digits);
    const std::int64_t m = maxCopies();
    // With a limit of 655, typing 700 sets the count and the text to 655 and marks the cut. A
    // typed 0 counts as one copy.
    copiesCut.set(n > m);
    copies.set(std::min(m, std::max<std::int64_t>(1, n)));
    if (n > m)
        copiesText.set(std::to_string(copies.get()));
}

// --- paper and orientation ---

void PrintFileModel::setPaper(std::optional<Paper> value) {
    paper.set(value);
    updateLook();
    clampCopies(); // two-sided printing may have become possible or not
}

// For images and PDFs the turn is part of the look. For Office documents it is a layout option, so
// it is compared with `want`, the options last asked for, and needs a new layout.
void PrintFileModel::setTurn(PageTurn t) {
    if (!pick_.office) {
        turn.set(t);
        updateLook();
        return;
    }
    if (want.get().turn == t)
        return;
    OfficeOptions o = want.get();
    o.turn = t;
    relayout(o);
}

bool PrintFileModel::turnable() const {
    if (!pick_.office)
        return true;
    if (pick_.office->spreadsheet())
        return false;
    if (info.get())
        return info.get()->kind != OfficeKind::calc;
    return true;
}

// --- print options ---

double PrintFileModel::roundMargin(double mm) {
    // Works in tenths: 1.26 becomes 12.6, then 13, then 1.3.
    return roundHalfEven(mm * 10) / 10;
}

// Gives the options in force, which can differ from the stored ones. While `dupWhy` names an
// obstacle, two-sided falls back to the default, and for anything but a PDF the fit and margin
// come from the settings. `opt` is left as it is, so the user's wish returns once the obstacle is
// gone.
JobPrintOptions PrintFileModel::shown(const JobPrintOptions& o) {
    const PrintSettings s = host_->printSettings();
    JobPrintOptions out = o;
    out.duplex = dupWhy() ? s.duplex : o.duplex;
    if (pick_.kind != JobDoc::pdf) {
        out.fullBleedFit = s.fullBleedFit;
        out.fullBleedMarginMm = std::max(0.0, roundMargin(s.fullBleedMarginMm));
    }
    return out;
}

// After construction, changes to `opt` all pass here, which keeps the margin finite, not negative
// and in tenths, and the darkness within -5 to 5. The values are brought into range before the
// comparison, so 3.04 over a stored 3 is no change and leaves the saved note standing.
void PrintFileModel::setOpt(JobPrintOptions o) {
    o.fullBleedMarginMm =
        std::isfinite(o.fullBleedMarginMm) ? std::max(0.0, roundMargin(o.fullBleedMarginMm)) : 0.0;
    o.darkness = std::clamp<std::int64_t>(o.darkness, -5, 5);
    const JobPrintOptions& now = opt.get();
    if (o.darkness == now.darkness && o.fullBleedFit == now.fullBleedFit &&
        o.fullBleedMarginMm == now.fullBleedMarginMm && o.duplex == now.duplex)
        return;
    opt.set(o);
    optSaved.set(std::nullopt);
    updateLook();
}

void PrintFileModel::setDuplex(bool on) {
    // Two-sided printing needs odd and even pages, so switching it on drops an odd-only or
    // even-only choice.
    if (on && pages.get().parity() != PageParity::all) {
        PageChoice next = pages.get();
        next.setParity(PageParity::all);
        pages.set(next);
    }
    JobPrintOptions o = opt.get();
    o.duplex = on;
    setOpt(o);
    clampCopies();
}

void PrintFileModel::resetOpt() {
    if (!differs())
        return;
    const PrintSettings s = host_->printSettings();
    JobPrintOptions o = opt.get();
    o.darkness = s.darkness;
    o.fullBleedFit = s.fullBleedFit;
    o.fullBleedMarginMm = s.fullBleedMarginMm;
    setOpt(o);
    // Two-sided goes through its own road: the parity resets and the copies are held.
    setDuplex(s.duplex);
    // `setOpt` does not touch the text field, so it is written again from the rounded value.
    marginText.set(mm(opt.get().fullBleedMarginMm));
}

void PrintFileModel::saveOpt() {
    if (!differs())
        return;
    // Saves what `shown` gives, so a two-sided wish that cannot be met now does not overwrite the
    // default.
    host_->saveDefaultPrintOptions(shown(opt.get()));
    optSaved.set("file.options.saved");
}

bool PrintFileModel::differs() {
    const JobPrintOptions o = shown(opt.get());
    const PrintSettings s = host_->printSettings();
    // The default is limited the same way as in `setOpt`; otherwise a saved darkness outside the
    // range would count as a difference that no reset could remove.
    if (o.darkness != std::clamp<std::int64_t>(s.darkness, -5, 5) || o.fullBleedFit != s.fullBleedFit ||
        o.duplex != s.duplex)
        return true;
    if (!o.fullBleedFit)
        return false;
    // Both margins are in tenths, so real differences are at least about 0.1, and half of that
    // absorbs floating-point noise. With the fit off the margin is not compared.
    return std::abs(o.fullBleedMarginMm - std::max(0.0, roundMargin(s.fullBleedMarginMm))) >= 0.05;
}

std::optional<double> PrintFileModel::readMargin(const std::string& text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    std::string number = text.substr(begin, end - begin);
    std::replace(number.begin(), number.end(), ',', '.');
    if (number.empty())
        return std::nullopt;
    double x = 0;
    const auto [at, error] = std::from_chars(number.data(), number.data() + number.size(), x);
    // The whole text has to be used up: "3.5.1" stops after 3.5 and is refused. The negated range
    // test also refuses NaN, which `from_chars` can read.
    if (error != std::errc() || at != number.data() + number.size() || !(x >= 0 && x < 1000))
        return std::nullopt;
    return x;
}

void PrintFileModel::typedMargin(const std::string& text) {
    std::string kept;
    for (char c : text) {
        if (((c >= '0' && c <= '9') || c == '.' || c == ',') && kept.size() < 6)
            kept += c;
    }
    // As in `typedCopies`, a corrected text changes the field and not the option. Unfinished text
    // such as "." stays in the field, and the old margin stays in force.
    if (kept != text) {
        marginText.set(kept);
        return;
    }
    marginText.set(text);
    if (auto x = readMargin(text)) {
        JobPrintOptions o = opt.get();
        o.fullBleedMarginMm = *x;
        setOpt(o);
    }
}

void PrintFileModel::marginLeft() {
    const double now = opt.get().fullBleedMarginMm;
    // Text that means the stored margin is left as typed: "3,0" stays for a margin of 3.
    // Unreadable text is replaced by the stored value.
    if (auto x = readMargin(marginText.get()); x && std::abs(*x - now) < 0.05)
        return;
    marginText.set(mm(now));
}

std::string PrintFileModel::mm(double x) {
    // Whole numbers lose their decimals, so 3.0 gives "3"; the limit keeps the cast within the
    // range of `long long`.
    if (std::isfinite(x) && x == std::floor(x) && std::abs(x) < 1e15)
        return std::to_string(static_cast<long long>(x));
    return formatDouble(roundMargin(x));
}

// Callers test for the absence of a value, so the empty string also means that two-sided printing
// is not possible. The order of the tests decides which reason is given when several apply.
std::optional<std::string> PrintFileModel::dupWhy() {
    const auto targets = host_->printTargets();
    // Points into `targets`, so that local list has to stay unchanged until the end of the method.
    std::vector<const PrinterDirectory::Entry*> ticked;
    for (const auto& serial : picks.get().targets(targetSerials(targets))) {
        for (const auto& entry : targets) {
            if (sameSerial(entry.serial, serial)) {
                ticked.push_back(&entry);
                break;
            }
        }
    }
    const bool anyDuplex = std::any_of(ticked.begin(), ticked.end(), [&](const auto* entry) {
        auto board = boardOf(*entry);
        return board && board->duplex;
    });
    if (!anyDuplex)
        return std::string();
    if (ticked.size() > 1)
        return std::string("file.duplex.many");
    // At this point exactly one printer is ticked and it can print on both sides.
    if (auto board = boardOf(*ticked.front()); board && board->viaRemote)
        return std::string("file.duplex.cloud");
    if (pages.get().pages().size() < 2)
        return std::string("file.duplex.one");
    // A chosen paper lifts this obstacle; differing page sizes matter only while the PDF keeps its
    // own.
    if (pick_.kind == JobDoc::pdf && !paper.get() && mixed.get())
        return std::string("file.duplex.mixed");
    return std::nullopt;
}

// --- Word and Excel ---

void PrintFileModel::relayout(const OfficeOptions& o) {
    if (!pick_.office || closed_)
        return;
    layoutNote.set(std::nullopt);
    want.set(o);
    if (layoutCancel_) {
        layoutCancel_->cancel();
        layoutCancel_.reset();
    }
    const std::string key = o.key();
    if (auto it = layouts_.find(key); it != layouts_.end()) {
        // The run just cancelled will not clear `busy` itself, because its flag is no longer the
        // current one.
        busy.set(false);
        apply(o, it->second);
        return;
    }
    auto flag = std::make_shared<CancelFlag>();
    layoutCancel_ = flag;
    busy.set(true);
    // Counted here, before the thread exists, so `afterLayouts` cannot find zero while a thread is
    // starting.
    ++runs_->running;
    Thread::detached(
        [weak = std::weak_ptr<bool>(alive_), this, runs = runs_, layout = layoutFn_, o, flag] {
            OfficeConverter::Result result;
            // An exception that left the thread function would end the process, so it becomes a
            // failed result.
            try {
                result = layout(o, flag);
            } catch (const std::exception& error) {
                result.errorKey = "file.office.layout";
                Log::warn(std::string("print a file: layout failed: ") + Log::escaped(error.what()));
            }
            std::int64_t n = 0;
            if (result.pdf && !flag->isCancelled())
                n = countPages(*result.pdf);
            const bool posted = MainActor::tryPost([weak, this, runs, o, flag, result, n] {
                // A destructor does the counting down, so it happens on each way out, also for a
                // dropped result or a destroyed model, and after `apply` has finished.
                struct End {
                    std::shared_ptr<LayoutRuns> runs;
                    ~End() { runs->ended(); }
                } end{runs};
                // `weak` comes first because the other two tests read members. Each run has its
                // own flag, so a different one here means that a newer request has taken over.
                if (!weak.lock() || layoutCancel_ != flag || closed_)
                    return;
                layoutCancel_.reset();
                busy.set(false);
                if (result.pdf && !flag->isCancelled() && n >= 1) {
                    const Layout done{*result.pdf, result.info, n};
                    layouts_[o.key()] = done;
                    apply(o, done);
                    return;
                }
                if (result.pdf)
                    Log::warn("print a file: layout " + o.key() + ": the PDF does not open");
                if (!result.canceled)
                    layoutNote.set(result.errorKey.value_or("file.office.layout"));
                // Takes the controls back to the layout still in the preview.
                want.set(opts.get());
            });
            (void)posted;
        },
        ThreadOptions{.stackSize = 0, .name = "vantrel.layout"});
}

void PrintFileModel::apply(const OfficeOptions& o, const Layout& layout) {
    opts.set(o);
    want.set(o);
    if (layout.info)
        info.set(layout.info);
    // The range and parity are applied to the new page count; pages flipped one by one are
    // forgotten, since the same number may now be another page.
    pages.set(PageChoice(std::max<std::int64_t>(1, layout.pages), rangeText.get(), pages.get().parity()));
    cur.set(0);
    doc_ = PreviewDoc::pdf(layout.pdf);
    clampCopies();
    const PreviewLook now = look();
    // Regenerates without `updateLook`, which would do nothing if the look were the same although
    // the document is new. Storing the key stops the next `updateLook` from rendering it all
    // again.
    lookKey_ = now.key();
    generation.set(worker_->regenerate(doc_, now));
    request();
    measureMixed();
}

void PrintFileModel::toggleSheet(std::int64_t index) {
    if (!info.get())
        return;
    std::vector<std::int64_t> all;
    for (const auto& sheet : info.get()->sheets)
        all.push_back(sheet.index);
    // No list means all sheets. With sheets 0, 1 and 2, switching off 1 gives {0, 2}; switching it
    // on again gives all three, stored as no list. The last sheet left cannot be switched off.
    std::vector<std::int64_t> chosen = want.get().sheets.value_or(all);
    if (auto it = std::find(chosen.begin(), chosen.end(), index); it != chosen.end()) {
        if (chosen.size() == 1)
            return;
        chosen.erase(it);
    } else {
        chosen.push_back(index);
    }
    // Sorted so that the order of the clicks does not make different options out of the same
    // sheets.
    std::sort(chosen.begin(), chosen.end());
    OfficeOptions o = want.get();
    o.sheets = chosen.size() == all.size() ? std::nullopt : std::optional(chosen);
    relayout(o);
}

void PrintFileModel::setFit(SheetFit f) {
    if (want.get().fit == f)
        return;
    OfficeOptions o = want.get();
    o.fit = f;
    relayout(o);
}

void PrintFileModel::setGrid(bool on) {
    OfficeOptions o = want.get();
    o.grid = on;
    relayout(o);
}

bool PrintFileModel::excel() const {
    return pick_.office && info.get() && info.get()->kind == OfficeKind::calc && !info.get()->sheets.empty();
}

// An explicit choice wins. Without one the grid counts as on if all sheets have it; the test for
// empty is needed because `std::all_of` is true for an empty list.
bool PrintFileModel::gridShown() const {
    if (want.get().grid)
        return *want.get().grid;
    const auto& found = info.get();
    return found && !found->sheets.empty() &&
           std::all_of(found->sheets.begin(), found->sheets.end(),
                       [](const auto& sheet) { return sheet.grid; });
}

bool PrintFileModel::sheetOn(std::int64_t index) const {
    const auto& sheets = want.get().sheets;
    return !sheets || std::find(sheets->begin(), sheets->end(), index) != sheets->end();
}

void PrintFileModel::measureMixed() {
    if (doc_.kind != PreviewDoc::Kind::pdf || doc_.files.empty()) {
        mixed.set(false);
        return;
    }
    // The thread works on its own copy, and the comparison below drops the answer if the preview
    // has moved to another document meanwhile.
    const PreviewDoc measured = doc_;
    Thread::detached(
        [weak = std::weak_ptr<bool>(alive_), this, measured] {
            const bool answer = pagesDiffer(measured.files.front());
            MainActor::tryPost([weak, this, measured, answer] {
                if (!weak.lock() || closed_ || !(doc_ == measured))
                    return;
                mixed.set(answer);
                // The answer can make two-sided printing possible, and an odd page count then
                // rounds up and lowers the copies limit.
                clampCopies();
            });
        },
        ThreadOptions{.stackSize = 0, .name = "vantrel.measure"});
}

// --- hand-over ---

std::optional<PrintChoice> PrintFileModel::choice() {
    if (busy.get() || refused())
        return std::nullopt;
    const auto targets = host_->printTargets();
    const auto ticked = picks.get().targets(targetSerials(targets));
    if (ticked.empty() || !pages.get().ready())
        return std::nullopt;
    PrintChoice out;
    for (const auto& serial : ticked) {
        for (const auto& entry : targets) {
            if (sameSerial(entry.serial, serial)) {
                out.printers.push_back({entry.serial, entry.cable ? "usb" : "wifi"});
                break;
            }
        }
    }
    if (out.printers.empty())
        return std::nullopt;
    if (pick_.office) {
        // Looks up `opts` and not `want`, so the PDF handed over is the one in the preview.
        auto it = layouts_.find(opts.get().key());
        if (it == layouts_.end())
            return std::nullopt;
        out.officePdf = it->second.pdf;
    }
    const JobPrintOptions o = shown(opt.get());
    out.options.darkness = std::clamp<std::int64_t>(o.darkness, -5, 5);
    out.options.fullBleedFit = o.fullBleedFit;
    out.options.fullBleedMarginMm = std::max(0.0, roundMargin(o.fullBleedMarginMm));
    // Taken from the user's own wish: `shown` would put in the default here, which may be
    // two-sided even when `dupWhy` forbids it.
    out.options.duplex = opt.get().duplex && !dupWhy();
    out.pages = pages.get().jobPages();
    // Limited once more, because the list of printers can change without a call to `clampCopies`.
    out.copies = std::min(copies.get(), maxCopies());
    out.paper = paper.get();
    out.turn = pick_.office ? PageTurn::automatic : turn.get();
    return out;
}

} // namespace vantrel
