// The flag of a language code, painted into any rectangle: u = width / 22 places the fixed shapes,
// while the bands follow the real height. The code is compared exactly ("ar", never "AR" or
// "ar-EG"); any code that is not one of the eight others draws the British flag.
#pragma once

#include <QWidget>
#include <string>
#include <string_view>

class QPainter;

namespace vantrel {

void paintFlag(QPainter& painter, const QRectF& frame, std::string_view code);

class Flag : public QWidget {
public:
    explicit Flag(std::string code, QWidget* parent = nullptr);
    void setCode(std::string code);
    const std::string& code() const { return code_; }
    QSize sizeHint() const override { return {22, 14}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string code_;
};

} // namespace vantrel
