#include "NoiseC/NoiseC.h"
