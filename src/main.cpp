#include "pemra.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // A run is short and most of its blocks are a few hundred KiB (a decoded image, its sorted
  // pixels, the output). The C library would map each block of 128 KiB or more afresh and hand
  // it back on release, and give the top of the heap back as it shrinks, so that every such
  // block would touch new pages, each a page fault costing microseconds; kept in the heap, the
  // next block reuses them. Blocks of 4 MiB or more are still mapped on their own.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 16 << 20);
#endif
  return pemra::run(argc, argv);
}
