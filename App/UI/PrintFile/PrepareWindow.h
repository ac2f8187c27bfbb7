// The small window that says a Word or Excel document is being laid out, names it and offers
// Cancel. Closing it (its close button or Cancel) calls `onCancel` once, unless the owner set `done`
// first, as it does before it closes the window itself.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>

namespace vantrel {

class LanguageDirection;

class PrepareWindow : public QWidget {
public:
    PrepareWindow(const std::string& name, std::function<void()> onCancel);
    ~PrepareWindow() override;
    void setDone() { done_ = true; }
    bool done() const { return done_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<void()> onCancel_;
    std::unique_ptr<LanguageDirection> direction_;
    bool done_ = false;
};

} // namespace vantrel
