#pragma once

namespace vorda::app {

// The application: builds the shell with its services, opens the main window once the event
// loop is ready, and ends the process when the loop ends. Never returns.
[[noreturn]] void run();

}  // namespace vorda::app
