/*
 * Turns a preview document and a look into flat text keys; the preview worker builds its source
 * key on the document's.
 */
#include "PrintFile/PreviewLook.h"

#include "Base/FormatDouble.h"

namespace vantrel {

// A PDF gives "pdf:/a/b.pdf". The order of files counts, so rearranged pictures get another key.
std::string PreviewDoc::key() const {
    std::string out = kind == Kind::pdf ? "pdf" : "images";
    for (const auto& file : files)
        out += ":" + file.string();
    return out;
}

std::string PreviewLook::key() const {
    // "-" holds the first place when no paper is set.
    std::string out = paper ? std::string(Papers::key(*paper)) : std::string("-");
    out += "|" + std::string(PageTurns::key(turn));
    out += "|" + std::to_string(whitePoint);
    out += "|" + std::to_string(darkness);
    out += "|" + formatDouble(placement.printableLeftMm);
    out += "|" + formatDouble(placement.printableTopMm);
    out += "|" + formatDouble(placement.shiftXMm);
    out += "|" + formatDouble(placement.shiftYMm);
    out += "|" + std::to_string(placement.pageRows);
    out += fit ? "|true" : "|false";
    out += "|" + formatDouble(margin);
    return out;
}

} // namespace vantrel
