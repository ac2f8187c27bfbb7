#include "SpoolWire/SpoolWire.h"
