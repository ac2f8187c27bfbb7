// MuPDF's memory: the allocator every document's context, and every context cloned from it,
// is made with. Large blocks are mapped from the system and reused through a small pool.
#pragma once

extern "C" {
#include <mupdf/fitz.h>
}

namespace vantrel::MuPdf {

extern const fz_alloc_context blocks;

} // namespace vantrel::MuPdf
