// The control fields of a package as dpkg-deb -f prints them, on arbitrary bytes, read as the
// app reads them (the field asked for) and as the root-side installer reads them (every field):
// each value is one line without surrounding blanks, and where a name is given once both readers
// agree on its value.
#include "FuzzCheck.h"
#include "Updates/AppPackage.h"
#include "kel-vantrel-update/UpdateInstaller.h"

#include <cstdint>
#include <string>

using namespace vantrel;
using fuzz::check;

namespace {

bool bare(const std::string& value) {
    const char* blanks = " \t\r\n\v\f";
    if (value.find('\n') != std::string::npos)
        return false;
    return value.empty() || (std::string(blanks).find(value.front()) == std::string::npos &&
                             std::string(blanks).find(value.back()) == std::string::npos);
}

// How many lines of `output` begin with "<name>:".
int linesNaming(const std::string& output, const std::string& name) {
    int count = 0;
    for (std::size_t at = 0; at <= output.size();) {
        const std::size_t end = std::min(output.find('\n', at), output.size());
        if (output.compare(at, name.size() + 1, name + ":") == 0)
            ++count;
        at = end + 1;
    }
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string output(reinterpret_cast<const char*>(data), size);
    const auto fields = UpdateInstaller::controlFields(output);
    for (const auto& [name, value] : fields) {
        check(name.find('\n') == std::string::npos && name.find(':') == std::string::npos);
        check(bare(value));
    }
    for (const char* name : {"Package", "Version", "Architecture"}) {
        const std::string app = AppPackage::controlField(output, name);
        check(bare(app));
        if (linesNaming(output, name) == 1) {
            const auto it = fields.find(name);
            check(it != fields.end() && it->second == app);
        }
    }
    return 0;
}
