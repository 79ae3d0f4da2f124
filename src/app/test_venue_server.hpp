#pragma once
// The desktop tests' hook into start-up. They run the program as a host does, windows and all,
// and the console starts the venue server on its usual port when it opens. With the test hook on
// (ORVELLA_TEST_HOOK), ORVELLA_TEST_VENUE_PORT (0 for a free one) starts that server first,
// before any page runs; the console keeps a server that already runs, so a test does not depend
// on another program holding the usual port.
namespace orv::app {

class AppWiring;

// Starts the venue server on the test's port when the hook asks for one; does nothing otherwise.
// Call after the setup routine and before the pages run.
void start_test_venue_server(AppWiring& wiring);

}  // namespace orv::app
