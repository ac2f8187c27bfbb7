// The two views of a printer joined through the relay on the Printer tab:
// - `CloudRows`: the Connection card's lines for the chosen printer (kind, graded status and why,
//   server, time left). While it is shown in a visible window it runs the check loop of the way to
//   the printer (`CloudCheckLoop`); hidden (another tab, the window closed) the loop stops.
// - `CloudRow`: the picker's row of one joined printer (title, serial, KEL Cloud chip, standing line,
//   remove button), marked when it is the chosen one.
// Both draw Qt-free models (CloudRowsModel); outside names sit in bidi isolates, as plain text.
#pragma once

#include "Driver/PrintersFace.h"
#include "Printer/CloudRowsModel.h"
#include "Runtime/Signal.h"

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace vantrel {

class CloudRows : public QWidget {
public:
    struct Hooks {
        CloudRowsModel::Source source;
        std::function<std::string()> chosen; // the chosen serial
        std::shared_ptr<Clock> clock;        // Clock::current() when none
    };
    // What the app's driver gives: the remote book, its relay watcher (checks on the driver's tasks).
    static Hooks driverHooks(PrintersFace printers);

    // Follows the driver: redraws when the joined printers or their looks change.
    explicit CloudRows(PrintersFace printers, QWidget* parent = nullptr);
    explicit CloudRows(Hooks hooks, QWidget* parent = nullptr);
    ~CloudRows() override;

    // Reads everything again; rows are rebuilt only when a line changed.
    void refresh();
    CloudRowsModel::CloudCheckLoop& loop() { return *loop_; }
    const std::vector<CloudRowsModel::Line>& lines() const { return lines_; }
    int rebuilds() const { return rebuilds_; }
    // One label and value line, with its divider unless it is the last.
    static QWidget* makeLine(const CloudRowsModel::Line& line, QWidget* parent);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void rebuild();

    Hooks hooks_;
    std::unique_ptr<CloudRowsModel::CloudCheckLoop> loop_;
    QVBoxLayout* layout_ = nullptr;
    std::vector<CloudRowsModel::Line> lines_;
    int rebuilds_ = 0;
    std::vector<Connection> listen_;
};

// The relay chip of a picker row: the cloud and "KEL Cloud" on a wash of `Kel.deep`.
class CloudChip : public QWidget {
public:
    explicit CloudChip(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class CloudRow : public QWidget {
public:
    struct Facts {
        std::string title;
        std::string serial;
        RemoteText::Line standing;
        bool current = false;
    };
    static Facts factsOf(PrintersFace printers, const RemotePrinter& printer, bool current);

    CloudRow(Facts facts, std::function<void()> onForget, std::function<void()> onClick,
             QWidget* parent = nullptr);
    const Facts& facts() const { return facts_; }
    QWidget* forgetButton() const { return forget_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Facts facts_;
    std::function<void()> onClick_;
    QWidget* forget_ = nullptr;
};

} // namespace vantrel
