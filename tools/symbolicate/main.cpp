// crash-report-symbolicate: writes a crash log of the client library back with every frame's function, source
// file and line, from the debug files of the builds it names.

#include "ZBCrashLogSymbolicator.h"
#include "ZBDebugFileFinder.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("crash-report-symbolicate"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Resolves the frames of a crash log to function, file and line. Debug files are looked up by build ID in "
        "the debug folders, then through the debuginfod servers of --debuginfod and DEBUGINFOD_URLS."));
    parser.addHelpOption();
    const QCommandLineOption debugDirOption(QStringLiteral("debug-dir"),
        QStringLiteral("Folder of debug files (.build-id/xx/rest.debug, or NAME.debug or NAME beside the binary); "
                       "may be given more than once."),
        QStringLiteral("folder"));
    const QCommandLineOption debuginfodOption(
        QStringLiteral("debuginfod"), QStringLiteral("debuginfod server to ask as well."), QStringLiteral("url"));
    parser.addOptions({ debugDirOption, debuginfodOption });
    parser.addPositionalArgument(
        QStringLiteral("log"), QStringLiteral("Crash log to read; standard input when absent or -."));
    parser.process(application);

    const QStringList arguments = parser.positionalArguments();
    // More than one log is a usage error: showHelp prints the help and exits with code 2.
    if (arguments.size() > 1)
        parser.showHelp(2);
    const QString path = arguments.value(0, QStringLiteral("-"));
    QFile input(path);
    // "-" and no argument both read standard input through the same QFile, so reading and error
    // reporting are shared.
    if (!(path == QLatin1String("-") ? input.open(stdin, QIODevice::ReadOnly) : input.open(QIODevice::ReadOnly))) {
        std::fprintf(stderr, "Cannot read %s: %s\n", qPrintable(path), qPrintable(input.errorString()));
        return 1;
    }
    // The whole log is read before any lookup, because symbolication needs its "Binary Images"
    // section.
    const QString log = QString::fromUtf8(input.readAll());

    // Servers must be added before the finder exists, since the finder creates its debuginfod
    // client in its constructor from DEBUGINFOD_URLS.
    for (const QString &url : parser.values(debuginfodOption))
        ZBDebugFileFinder::addDebuginfodServers(url);
    // Folders are searched in the order they were given on the command line.
    ZBDebugFileFinder finder(parser.values(debugDirOption));
    ZBCrashLogSymbolicator symbolicator(finder);
    const QByteArray output = symbolicator.symbolicated(log).toUtf8();
    std::fwrite(output.constData(), 1, static_cast<size_t>(output.size()), stdout);
    // A failed flush, such as a closed pipe or a full disk, gives exit code 1 so truncated output
    // is not reported as success.
    return std::fflush(stdout) == 0 ? 0 : 1;
}
