// The model of one print-a-file window: every choice the window offers (printers, pages,
// copies, paper, orientation, print options and, for Word and Excel documents, the layout
// options) as published values, the rules that tie them together (the copies limit, when
// two-sided printing is possible, the margin text), the preview worker kept told what to
// render, and at the end the PrintChoice the window hands over.
//
// Main actor only. Work off the main actor (an Office layout, counting its pages, the page-size
// check) runs on threads of its own that post their results back; a result that comes late
// (another layout asked for since, another document, the window closed) is dropped. `close`
// stops everything; `afterLayouts` tells when no layout can still use the Office work folder.
#pragma once

#include "Driver/FilePick.h"
#include "Driver/PrintChoice.h"
#include "Office/CancelFlag.h"
#include "Office/OfficeConverter.h"
#include "PrintFile/PreviewWorker.h"
#include "PrintFile/PrintFileHost.h"
#include "Raster/PageChoice.h"
#include "Raster/PrinterPick.h"
#include "Runtime/Observable.h"
#include "Runtime/Signal.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vantrel {

class PrintFileModel {
public:
    // One finished Office layout.
    struct Layout {
        std::filesystem::path pdf;
        std::optional<OfficeLayoutInfo> info;
        std::int64_t pages = 0;
    };
    // Lays the pick's Office document out (blocks; any thread). The pick's session when not given.
    using LayoutFn =
        std::function<OfficeConverter::Result(const OfficeOptions&, std::shared_ptr<CancelFlag>)>;

    struct Seams {
        PreviewWorker::OpenSource openSource; // the app's page sources when not given
        LayoutFn layout;
    };

    PrintFileModel(FilePick pick, std::shared_ptr<PrintFileHost> host, Seams seams = {});
    ~PrintFileModel();
    PrintFileModel(const PrintFileModel&) = delete;
    PrintFileModel& operator=(const PrintFileModel&) = delete;

    const FilePick& pick() const { return pick_; }
    PrintFileHost& host() { return *host_; }
    PreviewWorker& worker() { return *worker_; }
    bool closed() const { return closed_; }

    // --- published ---
    Observable<PrinterPick> picks;
    Observable<std::int64_t> copies{1};
    Observable<std::string> copiesText{"1"};
    Observable<bool> copiesCut{false};
    Observable<std::optional<Paper>> paper;
    Observable<PageTurn> turn{PageTurn::automatic};
    Observable<PageChoice> pages{PageChoice(1, "", PageParity::all)};
    Observable<std::string> rangeText;
    Observable<std::int64_t> cur{0};
    Observable<OfficeOptions> opts;
    Observable<OfficeOptions> want;
    Observable<std::optional<OfficeLayoutInfo>> info;
    Observable<bool> busy{false};
    Observable<std::optional<std::string>> layoutNote;
    Observable<std::int64_t> previewRev{0};
    Observable<std::int64_t> generation{0};
    Observable<JobPrintOptions> opt;
    Observable<bool> optOpen{true};
    Observable<std::optional<std::string>> optSaved;
    Observable<std::string> marginText;
    Observable<bool> mixed{false};
    // Any of the values above changed (the views redraw).
    Signal<> changed;

    // Pages whose thumbnails are on screen (the strip writes it, then calls `request`).
    std::set<std::int64_t> visible;
    const PreviewDoc& doc() const { return doc_; }
    const std::map<std::string, Layout>& layouts() const { return layouts_; }

    // --- life ---
    void start();
    void close();
    // Calls `fn` once no layout this model started is still running (at once when none is).
    void afterLayouts(std::function<void()> fn);

    // --- navigation and preview ---
    void go(std::int64_t index);
    void request();
    PreviewLook look();
    void updateLook();

    // --- printers ---
    std::optional<BoardInfo> boardOf(const PrinterDirectory::Entry& entry);
    void selectAllOrNone();
    void togglePrinter(const std::string& serial);

    // --- pages ---
    void setRangeText(const std::string& text);
    void setParity(PageParity parity);
    // Flips page `index` of the preview (nothing while a layout runs).
    void togglePage(std::int64_t index);

    // --- copies ---
    std::int64_t maxCopies();
    void clampCopies();
    void step(std::int64_t d);
    void typedCopies(const std::string& text);

    // --- paper and orientation ---
    void setPaper(std::optional<Paper> value);
    void setTurn(PageTurn t);
    bool turnable() const;

    // --- print options ---
    JobPrintOptions shown(const JobPrintOptions& o);
    void setOpt(JobPrintOptions o);
    void setDuplex(bool on);
    // Back to this computer's defaults (two-sided through setDuplex); nothing unless `differs`.
    void resetOpt();
    // Saves the shown options as this computer's defaults and sets the note's text key
    // (`optSaved`); nothing unless `differs`.
    void saveOpt();
    bool differs();
    void typedMargin(const std::string& text);
    void marginLeft();
    static std::string mm(double x);
    // Nothing: two-sided printing is offered; "": no ticked printer can; else the reason's key.
    std::optional<std::string> dupWhy();

    // --- Word and Excel ---
    void relayout(const OfficeOptions& o);
    void toggleSheet(std::int64_t index);
    void setFit(SheetFit f);
    void setGrid(bool on);
    bool excel() const;
    bool gridShown() const;
    bool sheetOn(std::int64_t index) const;
    void measureMixed();

    // --- hand-over ---
    std::optional<PrintChoice> choice();

    // The margin text as a number 0 <= x < 1000 (a comma reads as a point).
    static std::optional<double> readMargin(const std::string& text);
    static double roundMargin(double mm);
    // Whether a PDF's pages are not all of one size: a side of a page more than 3 % off the
    // same side of page 1 (either orientation). False for a PDF that does not open.
    static bool pagesDiffer(const std::filesystem::path& pdf);

private:
    struct LayoutRuns {
        int running = 0;
        std::vector<std::function<void()>> whenIdle;
        void ended();
    };

    bool refused() const { return pick_.error.has_value(); }
    void apply(const OfficeOptions& o, const Layout& layout);
    std::vector<std::string> targetSerials(const std::vector<PrinterDirectory::Entry>& targets) const;
    template <class T> void publish(Observable<T>& value);

    FilePick pick_;
    std::shared_ptr<PrintFileHost> host_;
    LayoutFn layoutFn_;
    std::shared_ptr<void> watch_;
    std::shared_ptr<PreviewWorker> worker_;
    bool closed_ = false;
    bool started_ = false;
    std::map<std::string, Layout> layouts_;
    std::shared_ptr<CancelFlag> layoutCancel_;
    std::shared_ptr<LayoutRuns> runs_ = std::make_shared<LayoutRuns>();
    std::string lookKey_;
    PreviewDoc doc_;
    std::vector<Connection> connections_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace vantrel
