// Low-level Noise helpers (vt_ prefix): fixed-layout records, caller buffers, no heap.
#pragma once
