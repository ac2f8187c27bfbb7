// The live log view: the app's own log while it is written (today's lines, then every new line), in
// 11-pixel monospaced type on a white card with 12-pixel corners and a `Kel.line` outline. Lines never
// wrap: long ones widen the list, which scrolls both ways. Whenever the number of lines changes the
// last line is brought into sight at the bottom left. Log lines are plain text.
//
// The list is a QListView with uniform rows over `LiveLogModel`, so only the rows in sight are drawn
// and thousands of lines stay cheap. The view listens while it is shown: showing it starts a fresh
// `LiveLog` session (today's file read again), hiding it removes the listener, and so does
// destroying it. Embed it where the log is to be shown (the About screen makes one each time the
// user asks to see the log and gives it its height). Main actor only; the log writer must outlive it.
#pragma once

#include "Screens/LiveLog.h"

#include <QAbstractListModel>
#include <QFont>
#include <QWidget>
#include <deque>
#include <memory>

class QListView;

namespace vantrel {

// The lines of a `LiveLog` as a Qt list model: one row per line, every row as wide as the widest line
// and one text line high.
class LiveLogModel : public QAbstractListModel {
public:
    LiveLogModel(LiveLog& source, const QFont& font, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // The width of the widest line so far, in pixels.
    int widest() const { return widest_; }

private:
    void apply(std::size_t dropped, std::size_t added);

    LiveLog& source_;
    QFont font_;
    int rowHeight_;
    int widest_ = 0;
    std::deque<QString> rows_;
};

class LiveLogView : public QWidget {
public:
    explicit LiveLogView(AppLog& log, QWidget* parent = nullptr, LiveLog::Hooks hooks = {});
    ~LiveLogView() override;

    LiveLog& log() { return *log_; }
    LiveLogModel& model() { return *model_; }
    QListView* list() const { return list_; }
    // The monospaced 11-pixel font of the lines.
    static QFont lineFont();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void followEnd();

    std::unique_ptr<LiveLog> log_;
    LiveLogModel* model_;
    QListView* list_;
};

} // namespace vantrel
