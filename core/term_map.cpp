#include "core/term_map.h"

#include <sys/mman.h>

namespace liborv {

void AdviseHugePages(void* p, std::size_t bytes) {
  // Only a hint: where the kernel does not offer huge pages nothing changes.
  (void)madvise(p, bytes, MADV_HUGEPAGE);
}

}  // namespace liborv
