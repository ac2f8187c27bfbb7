// The status tab: the hero card (the printer picture with its facts, the state's title and hint, the
// running job's progress, the hold line, the buttons of the two-sided turn and of the tray, and the
// "Print a file" button at its corner) over the printer's queue. It draws one StatusModel and reports
// clicks through its actions; a new model redraws it. Below 520 wide the card is narrow: the picture
// alone in its row and the facts in a two-column grid at the bottom.
#pragma once

#include "Pictures/ArtPaths.h"
#include "StatusLogic/StatusModel.h"

#include <QLabel>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QGridLayout;
class QScrollArea;
class QHBoxLayout;
class QVBoxLayout;

namespace vantrel {

class FileButton;
class PrinterHero;
class ProgressRow;
class QueueHeader;
class QueueList;
class SmallButton;

// One fact: its label in small upper-case type over its value.
class FactView : public QWidget {
public:
    FactView(const Fact& f, bool right, bool wide, QWidget* parent = nullptr);
    const Fact& fact() const { return f_; }
    QString labelText() const { return label_; }
    QFont valueFont() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Fact f_;
    QString label_;
    QString value_;
    bool right_;
    bool wide_;
};

// A centred, wrapping text that never cuts a line vertically; the title may shrink its type to fit in
// `maxLines` lines.
class TextBlock : public QWidget {
public:
    TextBlock(double size, QFont::Weight weight, int maxLines, double minScale, QWidget* parent = nullptr);
    void set(const QString& text, const QColor& color);
    const QString& text() const { return text_; }
    const QColor& color() const { return color_; }
    QFont fontFor(int width) const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double size_;
    QFont::Weight weight_;
    int maxLines_;
    double minScale_;
    QString text_;
    QColor color_;
};

class StatusScreen : public QWidget {
public:
    struct Actions {
        std::function<void(const std::string&)> onCancel;
        std::function<void()> onPrintFile;
        std::function<void(const std::string&)> onContinue;
        std::function<void()> onTrayOk;
    };

    explicit StatusScreen(Actions actions, SecondsClock clock = wallSeconds, QWidget* parent = nullptr);

    void setModel(const StatusModel& m);
    const StatusModel& model() const { return m_; }
    // Shows "tray.failed" under the buttons (the printer did not take "Paper taken out").
    void setTrayFailed(bool failed);

    bool narrow() const;

    // The parts, for tests and the screens tool.
    QWidget* card() const { return card_; }
    PrinterHero* hero() const { return hero_; }
    QWidget* pictureRow() const { return pictureRow_; }
    TextBlock* title() const { return title_; }
    TextBlock* hint() const { return sub_; }
    ProgressRow* progress() const { return progress_; }
    TextBlock* hold() const { return hold_; }
    QWidget* buttons() const { return buttons_; }
    SmallButton* continueButton() const { return continue_; }
    SmallButton* trayButton() const { return tray_; }
    TextBlock* trayFailedLine() const { return trayFailed_; }
    QWidget* factsGrid() const { return grid_; }
    std::vector<FactView*> factViews() const;
    FileButton* fileButton() const { return file_; }
    QueueHeader* queueHeader() const { return queueHeader_; }
    QueueList* queueList() const { return queue_; }
    QScrollArea* page() const { return scroll_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuildFacts();
    void placePicture();
    void placeFileButton();

    Actions actions_;
    StatusModel m_;
    bool hasModel_ = false;
    bool narrow_ = false;
    std::string factsCode_; // the language the facts were made in
    QScrollArea* scroll_;
    QWidget* page_;
    QWidget* card_;
    QWidget* pictureRow_;
    QWidget* leftFacts_;
    QWidget* rightFacts_;
    QWidget* heroSlot_;
    PrinterHero* hero_;
    QWidget* usbTip_;
    QWidget* wifiTip_;
    TextBlock* title_;
    TextBlock* sub_;
    ProgressRow* progress_;
    TextBlock* hold_;
    QWidget* buttons_;
    SmallButton* continue_;
    SmallButton* tray_;
    TextBlock* trayFailed_;
    QWidget* grid_;
    QGridLayout* gridLayout_;
    FileButton* file_;
    QueueHeader* queueHeader_;
    QueueList* queue_;
};

} // namespace vantrel
