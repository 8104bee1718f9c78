/*
 * Entry point that passes the arguments straight to crashReporterMain and returns its exit status.
 */
#include "CrashReporterMain.h"

int main(int argc, char *argv[])
{
    return crashReporterMain(argc, argv);
}
