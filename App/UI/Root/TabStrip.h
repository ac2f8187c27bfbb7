// The row of tabs under the header: one equal-width tab per title, an icon before the title while
// there is one for that tab, the selected tab white, the others on the strip's grey, an attention dot
// on the tabs in `dots`. A click selects the tab and calls `select` with its index.
#pragma once

#include <QAbstractButton>
#include <QWidget>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace vantrel {

class TabButton : public QAbstractButton {
public:
    TabButton(int index, QWidget* parent);
    void set(const QString& title, const std::string* icon, bool selected, bool dot);
    bool selected() const { return selected_; }
    bool dot() const { return dot_; }
    bool hasIcon() const { return hasIcon_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {40, sizeHint().height()}; }
    QFont titleFont() const;
    // Where the title is drawn.
    QRectF titleRect() const;
    QRectF iconRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int index_;
    QString title_;
    std::string icon_;
    bool hasIcon_ = false;
    bool selected_ = false;
    bool dot_ = false;
};

class TabStrip : public QWidget {
public:
    explicit TabStrip(std::function<void(int)> select, QWidget* parent = nullptr);

    void set(const std::vector<std::string>& titles, int selected, const std::vector<std::string>& icons,
             const std::set<int>& dots);
    int selected() const { return selected_; }
    const std::vector<TabButton*>& tabs() const { return tabs_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void(int)> select_;
    std::vector<TabButton*> tabs_;
    int selected_ = 0;
};

} // namespace vantrel
