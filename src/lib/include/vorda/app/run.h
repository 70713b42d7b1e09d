#pragma once

namespace vorda::app {

// The application: builds the shell with its services, opens the main window once the event
// loop is ready, and returns the exit status once the app has shut down and every thread it
// started has ended.
int run();

}  // namespace vorda::app
