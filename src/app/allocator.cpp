#include "app/allocator.hpp"

#include <malloc.h>

#include <cstdlib>

namespace orv::app {

void configure_allocator() {
  // glibc gives each thread that allocates at once its own heap, up to eight per core. The
  // blocking pool's sixteen threads take turns with the search connections, whose caches and
  // orders stay allocated in the heap of whichever thread built them, so each of some forty
  // heap regions kept free pieces of its own: a busy night held 40 MB more after five minutes,
  // where two heaps shared by all hold 12 MB more (each thread's small-block cache still spares
  // the lock). A host's own setting stands.
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) ::mallopt(M_ARENA_MAX, 2);
}

}  // namespace orv::app
