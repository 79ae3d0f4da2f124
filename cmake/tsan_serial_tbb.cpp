// Linked into every program of a ThreadSanitizer build (ORV_SANITIZE=thread) and nowhere else.
//
// Debian's oneTBB is not built with ThreadSanitizer, so the hand-offs of its task scheduler are
// invisible to it: every parallel_for / parallel_invoke / task_group body looks racy against the
// thread that set up its data, and checking each of those accesses against the thread's history
// slows an analysis or a library scan down by orders of magnitude. Limited to one thread, the
// scheduler runs every body on the thread that asked for it, so the sanitizer sees each hand-off
// as the plain sequence it then is, and still checks that thread against all our other threads.
#include <oneapi/tbb/global_control.h>

namespace {

// Never destroyed: the limit must hold through the exit handlers too, or the scheduler starts its
// workers while the program ends.
const tbb::global_control* const serial_tbb =
    new tbb::global_control(tbb::global_control::max_allowed_parallelism, 1);

}  // namespace
