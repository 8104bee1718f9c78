#pragma once

// The program's entry: answers --help and --version, takes the settings from
// the command line, builds the application controller and its report window,
// and runs the event loop. Returns the process's exit status.
int crashReporterMain(int argc, char *argv[]);
