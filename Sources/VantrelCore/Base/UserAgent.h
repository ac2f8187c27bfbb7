// The user agent that the status probe and the downloads send.
#pragma once

#include <string>

namespace vantrel::Agent {

// "VANTREL-Driver-iOS/1.0" until the app sets its own.
std::string userAgent();
void setUserAgent(std::string agent);

} // namespace vantrel::Agent
