/*
 * Writes the PDF as text: content() lays the sheet out in millimetres, stroke() and fill() scale
 * to points, n() formats the numbers, and build() wraps the stream in four objects, a
 * cross-reference table and a trailer. build() notes byte offsets while it appends, so nothing may
 * be inserted ahead of an object afterwards.
 */
#include "Discovery/TestSheet.h"

#include <charconv>
#include <cstdio>
#include <vector>

namespace vantrel {

namespace {

constexpr double k = 2.834645669291339; // points per millimetre

void stroke(std::string& out, double width, double x1, double y1, double x2, double y2) {
    using TestSheet::n;
    out +=
        n(width * k) + " w " + n(x1 * k) + " " + n(y1 * k) + " m " + n(x2 * k) + " " + n(y2 * k) + " l S\n";
}

void fill(std::string& out, double x, double y, double w, double h) {
    using TestSheet::n;
    out += n(x * k) + " " + n(y * k) + " " + n(w * k) + " " + n(h * k) + " re f\n";
}

} // namespace

std::string TestSheet::n(double value) {
    // to_chars, not printf: the same bytes whatever the process's locale (Qt sets the user's).
    char buffer[400];
    // The largest double needs 314 characters in this format with its sign, so 400 are enough.
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 3);
    std::string text = error == std::errc() ? std::string(buffer, end) : std::string("0");
    if (text.find('.') != std::string::npos) {
        while (!text.empty() && text.back() == '0')
            text.pop_back();
        if (!text.empty() && text.back() == '.')
            text.pop_back();
    }
    // -0.0001 is written as "-0.000" and stripped to "-0", which ends up here.
    return text == "-0" ? "0" : text;
}

std::string TestSheet::content() {
    std::string s = "0 G 0 g 0 J\n";
    stroke(s, 0.5, 20, 20, 190, 20);
    stroke(s, 0.5, 190, 20, 190, 277);
    stroke(s, 0.5, 190, 277, 20, 277);
    stroke(s, 0.5, 20, 277, 20, 20);
    fill(s, 55, 150, 100, 4);
    // Eleven ticks, 10 mm apart from 55 to 155 mm, mark off the 100 mm bar above them.
    for (int i = 0; i <= 10; ++i)
        stroke(s, 0.3, 55 + 10 * i, 146, 55 + 10 * i, 150);
    for (auto [x, y] : {std::pair{10.0, 10.0}, {200.0, 10.0}, {10.0, 287.0}, {200.0, 287.0}}) {
        stroke(s, 0.3, x - 5, y, x + 5, y);
        stroke(s, 0.3, x, y - 5, x, y + 5);
    }
    stroke(s, 0.3, 100, 148.5, 110, 148.5);
    stroke(s, 0.3, 105, 143.5, 105, 153.5);
    fill(s, 30, 230, 20, 20);
    // Gray runs from 0 (black) to 0.875 in steps of 0.125; the last patch spans 165 to 180 mm.
    for (int i = 0; i < 8; ++i) {
        s += n(i * 0.125) + " g\n";
        fill(s, 60 + 15 * i, 230, 15, 20);
    }
    s += "0 g\n";
    return s;
}

// The content must end in a line break, because "endstream" follows it directly.
Bytes TestSheet::build(double width, double height, const std::string& content) {
    std::string out = "%PDF-1.4\n";
    // The order is fixed: an object's number is its index plus 1, and the references 2 0 R, 3 0 R
    // and 4 0 R rely on it.
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + n(width) + " " + n(height) + "] /Contents 4 0 R >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
    };
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char entry[32];
        // A table entry must be exactly 20 bytes, hence the ten padded digits and the space before
        // the line break.
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        out += entry;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return toBytes(out);
}

Bytes TestSheet::buildPdf() {
    return build(widthPt, heightPt, content());
}

} // namespace vantrel
