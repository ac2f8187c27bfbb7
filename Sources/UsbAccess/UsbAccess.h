// Low-level USB access (vtu_ prefix) over libusb-1.0.
#pragma once
