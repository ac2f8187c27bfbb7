#include "UsbAccess/UsbAccess.h"
