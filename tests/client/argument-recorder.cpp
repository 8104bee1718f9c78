// Stands in for the reporter where only its start is under test: records how it was started (its pid, parent,
// session, standard input and output, descriptor 3, and arguments) in the file $ZB_RECORD_FILE, then ends.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char **argv)
{
    const char *recordPath = std::getenv("ZB_RECORD_FILE");
    if (!recordPath)
        return 1;
    const std::string partialPath = std::string(recordPath) + ".partial";
    FILE *record = std::fopen(partialPath.c_str(), "w");
    if (!record)
        return 1;
    std::fprintf(record, "%d\n%d\n%d\n", getpid(), getppid(), getsid(0));
    for (const char *descriptor : { "/proc/self/fd/0", "/proc/self/fd/1", "/proc/self/fd/3" }) {
        char target[PATH_MAX] = {};
        std::fprintf(record, "%s\n", readlink(descriptor, target, sizeof target - 1) > 0 ? target : "(closed)");
    }
    for (int i = 0; i < argc; ++i) {
        std::fputs(argv[i], record);
        std::fputc('\0', record);
    }
    std::fclose(record);
    // Renamed when complete, so that the test never reads half a record.
    return std::rename(partialPath.c_str(), recordPath) == 0 ? 0 : 1;
}
