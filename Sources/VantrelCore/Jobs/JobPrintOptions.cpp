/*
 * Brings print options into one normal form, compares them and converts them to and from JSON.
 * of() and fromJson() both end in normal(), while sameAs() and toJson() take the values as they
 * stand.
 */
#include "Jobs/JobPrintOptions.h"

#include "Base/Rounding.h"
#include "Jobs/PrintSettings.h"

#include <algorithm>
#include <cmath>

namespace vantrel {

JobPrintOptions JobPrintOptions::normal() const {
    JobPrintOptions out = *this;
    out.darkness = std::clamp<std::int64_t>(darkness, -5, 5);
    // 5.25 becomes 52.5, rounds to the even 52 and ends as 5.2.
    double margin = roundHalfEven(fullBleedMarginMm * 10) / 10;
    // NaN needs its own test because it is not less than 0.
    out.fullBleedMarginMm = (std::isnan(margin) || margin < 0) ? 0 : margin;
    return out;
}

bool JobPrintOptions::sameAs(const JobPrintOptions& other) const {
    if (darkness != other.darkness || fullBleedFit != other.fullBleedFit || duplex != other.duplex) {
        return false;
    }
    // The two flags are equal by now. The tolerance is half the 0.1 mm step, so 5.0 and 5.1 differ
    // while tiny floating-point differences do not count.
    if (fullBleedFit && other.fullBleedFit) {
        return std::fabs(fullBleedMarginMm - other.fullBleedMarginMm) < 0.05;
    }
    return true;
}

JobPrintOptions JobPrintOptions::of(const PrintSettings& settings) {
    // The values must follow the order in which the struct declares its fields.
    return JobPrintOptions{settings.darkness, settings.fullBleedFit, settings.fullBleedMarginMm,
                           settings.duplex}
        .normal();
}

Json JobPrintOptions::toJson() const {
    Json json = Json::object();
    json["darkness"] = darkness;
    json["fit"] = fullBleedFit;
    json["margin"] = fullBleedMarginMm;
    if (duplex) {
        json["duplex"] = true;
    }
    return json;
}

std::optional<JobPrintOptions> JobPrintOptions::fromJson(const Json* value) {
    if (value == nullptr || !value->is_object()) {
        return std::nullopt;
    }
    auto darkness = value->find("darkness");
    auto fit = value->find("fit");
    auto margin = value->find("margin");
    if (darkness == value->end() || !darkness->is_number() || fit == value->end() || !fit->is_boolean() ||
        margin == value->end() || !margin->is_number() || !std::isfinite(margin->get<double>())) {
        return std::nullopt;
    }
    JobPrintOptions options{cutToInteger(*darkness), fit->get<bool>(), margin->get<double>(), false};
    auto duplex = value->find("duplex");
    options.duplex = duplex != value->end() && duplex->is_boolean() && duplex->get<bool>();
    return options.normal();
}

} // namespace vantrel
