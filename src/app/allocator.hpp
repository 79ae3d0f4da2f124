#pragma once
// The process's allocator settings (glibc's malloc), made once at the start of main, before any
// thread allocates.
namespace orv::app {

// At most two malloc heaps for the whole process, unless the host set MALLOC_ARENA_MAX.
void configure_allocator();

}  // namespace orv::app
