// Ctrl-C or a kill must not leave QEMU or GDB behind: the helpers run in
// process groups of their own, so they do not get the terminal's signal.
// On SIGINT, SIGTERM or SIGHUP a watcher thread asks the work to stop and
// keeps killing the process group of every direct child of this process
// until the work has wound down (temporary directories are removed on the
// way); if that takes more than ten seconds it exits at once.
#pragma once

namespace sim_diff {

// Call in main before any other thread starts: the signals are blocked in
// the calling thread, and the later threads inherit that.
void kill_children_on_signals();

// True once one of the signals has arrived; the work checks it between steps.
bool stop_requested();

// The signal that arrived (0 if none).
int stop_signal();

}  // namespace sim_diff
