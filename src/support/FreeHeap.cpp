/*
 * Trims glibc's heap, keeping no padding; without glibc, does nothing.
 */
#include "support/FreeHeap.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace FreeHeap {

void release() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

} // namespace FreeHeap
