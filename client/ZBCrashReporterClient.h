#pragma once

/*
 * The library a host application links so that its crashes are reported.
 *
 * One call, zbStartCrashReporter(), installs a handler for the fatal signals that writes a plain-text crash log
 * into the user's library folder (Logs/DiagnosticReports of $ZB_USER_LIBRARY_DIR, else $XDG_STATE_HOME, else
 * ~/.local/state) and starts the `crash-reporter` executable beside the host, detached, with the host's settings
 * and pid. When the host ends, the reporter finds that log and offers to send it.
 *
 * Plain C on libc (and libgcc_s, the unwinder): it is linked into arbitrary hosts. The log names the host's own
 * functions from its exported symbols or, when the executable is not stripped, from its symbol table; frames
 * without a name show module + offset, which addr2line resolves. A stack overflow is reported for each thread that
 * called an installing function (call it on the main thread at start-up); other threads are reported when they
 * overflow only if the host gives them an alternate signal stack (sigaltstack(2)).
 */

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ZB_CLIENT_EXPORT __attribute__((visibility("default")))
#else
#define ZB_CLIENT_EXPORT
#endif

/* What became of a call. Every failure leaves the host running. */
typedef enum ZBCrashReporterStatus {
    ZBCrashReporterStatusOK = 0,
    /* The settings pointer was NULL. */
    ZBCrashReporterStatusInvalidSettings = 1,
    /* No executable `crash-reporter` was found, or the one named explicitly is not an executable file. */
    ZBCrashReporterStatusReporterNotFound = 2,
    /* The reporter was found but could not be started (systemError says why). */
    ZBCrashReporterStatusReporterNotStarted = 3,
    /* The folder for crash logs could not be created (systemError says why). */
    ZBCrashReporterStatusNoLogFolder = 4,
    /* The signal handler or its alternate stack could not be installed (systemError says why). */
    ZBCrashReporterStatusHandlerNotInstalled = 5
} ZBCrashReporterStatus;

/* The host's settings, handed to the reporter as it reads them. A NULL text is left out, so the reporter treats
 * that setting as missing. */
typedef struct ZBCrashReporterSettings
{
    const char *company; /* the host maker's name: the report window's title */
    const char *serverPostURL; /* where the report is posted */
    const char *fromAddr; /* optional sender e-mail address; NULL: the desktop user's own */
    const char *targetBundlePath; /* the host's .desktop file or executable: the window's icon */
    const char *userInfo; /* free text kept with the report */
    /* The reporter executable; NULL or empty: $ZB_CRASH_REPORTER, then `crash-reporter` beside the host, in the
     * libexec folder of the installation this library was loaded from, in the libexec and bin folders of the
     * prefix it was built for, then on $PATH. */
    const char *reporterPath;
    /* The host's version as its maker counts builds ("2.4.1 (build 812)"), so that a fixed crash is told from a new
     * one; NULL or empty: the log says "unknown". */
    const char *version;
    /* Optional: which application it is beyond its executable's name, such as a reverse-DNS id ("com.acme.Editor");
     * NULL or empty: "unknown". */
    const char *identifier;
} ZBCrashReporterSettings;

enum { ZBCrashReporterPathCapacity = 4096 };

/* What zbStartCrashReporter() did, for the host's own log. */
typedef struct ZBCrashReporterLaunch
{
    pid_t reporterPid; /* the started reporter; 0 when none was started */
    int systemError; /* errno of the step that failed; 0 when none failed */
    char reporterPath[ZBCrashReporterPathCapacity]; /* the executable chosen or refused; empty when none */
} ZBCrashReporterLaunch;

/* Installs the crash handler (once per process; again from another thread to give that thread an alternate
 * stack), then starts the reporter. Both steps are tried; the first failure is returned. `launch` may be NULL.
 * The started reporter may attach to the host with ptrace(2) when it crashes, to add every thread's stack to the
 * log: Yama's ptrace_scope 1 is met by naming it the host's tracer (prctl PR_SET_PTRACER). */
ZB_CLIENT_EXPORT ZBCrashReporterStatus zbStartCrashReporter(
    const ZBCrashReporterSettings *settings, ZBCrashReporterLaunch *launch);

/* Only the crash handler: creates the log folder, prepares everything the handler needs and installs it for
 * SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT and SIGTRAP. Handlers the host (or a sanitizer) installed earlier for
 * these signals are kept: after writing its log, the handler calls the earlier one with the same arguments, or,
 * where there was none, lets the process die of the signal. A handler installed later replaces ours; it should
 * call the action sigaction(2) hands back in its turn, or the crash is not logged. `systemError` may be NULL. */
ZB_CLIENT_EXPORT ZBCrashReporterStatus zbInstallCrashHandler(int *systemError);

/* An English sentence for a status, for the host's log. Never NULL. */
ZB_CLIENT_EXPORT const char *zbCrashReporterStatusText(ZBCrashReporterStatus status);

#ifdef __cplusplus
}
#endif
