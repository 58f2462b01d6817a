// The first steps of both hub programs (quivand and the window program quivan), before the
// process-wide start-up: the exception reporter, the program title, the hub's folder and the
// command line, and the starter settings of a folder that has none.
//
// The hub's folder is $QUIVAN_HOME when set, else the program's folder; it is created when
// missing and kept as an absolute path in sHubPath. Main thread, once.
#pragma once

namespace ServerMan {

// False when the hub's folder cannot be created (the reason is on stderr).
bool PrepareProcess(int argc, char **argv);

// Runs a program's body; an exception that escapes it is written to stderr and the system log,
// and the program ends with 1.
int RunReportingExceptions(int (*pRun)(int, char **), int argc, char **argv);

}  // namespace ServerMan
