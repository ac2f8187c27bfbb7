// Writes small PDF files for tests: each page with its media box, optional crop box and
// rotation, a content stream of PDF operators, and pictures it draws by name (/Im0 Do ...).
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::test {

// A picture the page's content draws as /<name> Do: its image dictionary entries (without
// /Type, /Subtype and /Length) and its stream's bytes as they are stored.
struct PdfImage {
    std::string name;       // e.g. "Im0"
    std::string dictionary; // e.g. "/Width 4 /Height 3 /ColorSpace /DeviceRGB /BitsPerComponent 8"
    std::string data;
};

struct PdfPage {
    PdfPage(double w = 595.28, double h = 841.89, std::string text = {}, int turn = 0,
            std::optional<std::string> crop = std::nullopt)
        : width(w), height(h), content(std::move(text)), rotate(turn), cropBox(std::move(crop)) {}

    double width;
    double height;
    std::string content;                // e.g. "0 g 0 700 100 100 re f"
    int rotate;                         // /Rotate
    std::optional<std::string> cropBox; // e.g. "0 0 0 0"
    std::vector<PdfImage> images;
    std::string resources; // more resource entries, e.g. "/Shading << /Sh0 << ... >> >>"
};

inline void writePdf(const std::filesystem::path& file, const std::vector<PdfPage>& pages) {
    std::vector<std::string> objects;
    std::string kids;
    // Pictures follow the pages and their contents.
    std::size_t nextImage = 3 + 2 * pages.size();
    for (std::size_t i = 0; i < pages.size(); ++i)
        kids += std::to_string(3 + 2 * i) + " 0 R ";
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const auto& p = pages[i];
        std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(p.width) + " " +
                           std::to_string(p.height) + "] /Contents " + std::to_string(4 + 2 * i) + " 0 R";
        if (p.rotate)
            page += " /Rotate " + std::to_string(p.rotate);
        if (p.cropBox)
            page += " /CropBox [" + *p.cropBox + "]";
        std::string xobjects;
        for (const PdfImage& image : p.images)
            xobjects += "/" + image.name + " " + std::to_string(nextImage++) + " 0 R ";
        page += " /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>";
        if (!xobjects.empty())
            page += " /XObject << " + xobjects + ">>";
        page += " " + p.resources;
        page += " >> >>";
        objects.push_back(page);
        objects.push_back("<< /Length " + std::to_string(p.content.size()) + " >>\nstream\n" + p.content +
                          "\nendstream");
    }
    for (const auto& p : pages)
        for (const PdfImage& image : p.images)
            objects.push_back("<< /Type /XObject /Subtype /Image " + image.dictionary + " /Length " +
                              std::to_string(image.data.size()) + " >>\nstream\n" + image.data +
                              "\nendstream");
    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (auto offset : offsets) {
        char line[24];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    std::ofstream(file, std::ios::binary) << out;
}

// Three A4 pages, each with a black band 100 pt high whose place tells the page: the
// band of page i (from 0) starts at `bandTop(i)` of the sheet's height, the first at the top.
inline std::vector<PdfPage> threeBandPages() {
    std::vector<PdfPage> pages;
    for (int i = 0; i < 3; ++i)
        pages.emplace_back(595.28, 841.89, "0 g 0 " + std::to_string(740 - 300 * i) + " 595.28 100 re f");
    return pages;
}
inline double bandTop(int i) {
    return (841.89 - 840 + 300.0 * i) / 841.89;
}

} // namespace vantrel::test
