#pragma once

// The program: start-up, the GUI event loop and shut-down. Returns the exit
// status: 1 when the host identity cannot be read, the event loop's result when
// another copy is running, 0 after a normal run.
//
// GUI thread (the process's main thread); once per process.
int runApp(int argc, char *argv[]);
