#include "CrashReporterMain.h"

#include "CrashReporterAppDelegate.h"
#include "CrashReporterController.h"
#include "ZBLog.h"
#include "ZBOutboxCommands.h"
#include "ZBSystemNotice.h"
#include "ZBUserDefaults.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QStringList>
#include <QTimer>
#include <QTranslator>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>

namespace {

const char helpText[] = R"(Usage: crash-reporter -pidToWatch PID [-key value ...]

Waits, without a window, until the host application's process ends. Then it
shows the host's newest crash or hang log and its recent messages, and offers
to send them to the host maker's web server.

Settings, given as "-key value" pairs (the host passes them), else read from
~/.config/crash-reporter/crash-reporter.conf:
  -pidToWatch PID         process identifier of the host to watch
  -company NAME           the host maker's name, shown in the window's title
                          and on its Send button
  -serverPostURL URL      address the report is posted to
  -fromAddr ADDRESS       sender address (default: the user's own e-mail
                          address from the desktop's settings or $EMAIL)
  -targetBundlePath PATH  the host's .desktop file, icon or executable,
                          for the icon the window shows
  -userInfo TEXT          free-form text about the user
  -formBoundary rfc2046   send every report with a random multipart boundary
                          that RFC 2046 allows, for servers whose parser
                          enforces it (default: the fixed boundary, replaced
                          only for a report whose content contains it)

Set by the host's client library (a host that starts the reporter itself may
leave them out):
  -executablePath PATH    the host's executable, whose name the crash log
                          carries; needed when the host may end before the
                          reporter watches it
  -hostChannel FD         the descriptor of a socket on which the host says how
                          it ended: after a normal exit the reporter quits
                          without a window

Options:
  --help                  show this help and exit
  --version               show the version and exit
  --send-unsent           send the reports kept in the outbox now, print one
                          line per report and exit (status 1 when one is left
                          undelivered)
  --list-unsent           list the reports kept in the outbox and exit

Exit status: 0 once the report has been sent or declined, or when there is
nothing to report; 64 when -pidToWatch is missing or not a valid process
identifier, or names no running process without -executablePath.

Crash and hang logs are searched in Logs/DiagnosticReports, Logs/CrashReporter
and Logs/HangReporter of $ZB_USER_LIBRARY_DIR (default $XDG_STATE_HOME or
~/.local/state), then of $ZB_LOCAL_LIBRARY_DIR (default /var/lib/crash-reporter).

A report that the server did not take is kept in CrashReporter/Outbox of the
user's library folder; every reporter that starts delivers it later.
)";

// sysexits.h's EX_USAGE: the command was used incorrectly.
constexpr int kUsageExitStatus = 64;

// Why pidToWatch names no process the reporter could ever see end, or
// nothing. A host that is gone already still has its report when its
// executable is known: it counts as terminated at once.
QString pidToWatchProblem()
{
    const QString setting = ZBUserDefaults::stringForKey(QStringLiteral("pidToWatch")).trimmed();
    if (setting.isEmpty())
        return QStringLiteral("The setting pidToWatch is missing");
    bool isNumber = false;
    const qint64 pid = setting.toLongLong(&isNumber);
    if (!isNumber || pid <= 0 || pid > INT_MAX)
        return QStringLiteral("The setting pidToWatch \"%1\" is not a valid process identifier").arg(setting);
    const bool gone = ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
    if (gone && ZBUserDefaults::stringForKey(QStringLiteral("executablePath")).isEmpty())
        return QStringLiteral("The setting pidToWatch %1 names no running process").arg(pid);
    return QString();
}

QStringList argumentsOf(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

// The settings store reads "-key value" pairs; say what it will not take.
void logUnusableArguments(const QStringList &arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument.startsWith(QLatin1String("--")))
            ZBLog(QStringLiteral("Ignoring the unknown option %1 (see --help)").arg(argument));
        else if (argument.size() > 1 && argument.startsWith(QLatin1Char('-')) && i + 1 == arguments.size())
            ZBLog(QStringLiteral("Ignoring the setting %1: it has no value").arg(argument));
        else if (argument.size() > 1 && argument.startsWith(QLatin1Char('-')))
            ++i;
        else
            ZBLog(QStringLiteral("Ignoring the argument \"%1\": settings are given as -key value").arg(argument));
    }
}

// The application object owns the translators; the report window and the
// notice process both call this once their application object exists.
void installTranslations()
{
    QCoreApplication *application = QCoreApplication::instance();
    auto *translator = new QTranslator(application);
    if (translator->load(QLocale(), QStringLiteral("crash-reporter"), QStringLiteral("_"), QStringLiteral(":/i18n")))
        QCoreApplication::installTranslator(translator);
    auto *qtTranslator = new QTranslator(application);
    if (qtTranslator->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qtTranslator);
}

// No window and no host: these work without a display, for scripts.
int runOutboxCommand(int &argc, char *argv[], const QStringList &arguments)
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("crash-reporter"));
    const ZBReportOutbox outbox;
    const auto print = [](const QString &line) {
        const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        std::fflush(stdout);
    };
    if (arguments.contains(ZBOutboxCommands::sendArgument))
        return ZBOutboxCommands::sendUnsent(outbox, print);
    for (const QString &line : ZBOutboxCommands::listUnsent(outbox))
        print(line);
    return 0;
}

} // namespace

int crashReporterMain(int argc, char *argv[])
{
    // Standard error is the host's: whoever read it may have gone with the
    // host, and a log line must not end the reporter then.
    std::signal(SIGPIPE, SIG_IGN);
    // The notice with the server's reply is this executable started again; it
    // makes its own application object, so it is told apart first.
    if (ZBSystemNotice::isNoticeMode(argc, argv))
        return ZBSystemNotice::runNoticeMode(argc, argv, installTranslations);
    const QStringList arguments = argumentsOf(argc, argv);
    if (arguments.contains(QLatin1String("--help")) || arguments.contains(QLatin1String("-h"))) {
        std::fputs(helpText, stdout);
        return 0;
    }
    if (arguments.contains(QLatin1String("--version"))) {
        std::printf("crash-reporter %s\n", CRASH_REPORTER_VERSION);
        return 0;
    }
    if (arguments.contains(ZBOutboxCommands::sendArgument) || arguments.contains(ZBOutboxCommands::listArgument))
        return runOutboxCommand(argc, argv, arguments);
    // Read before QApplication takes its own options out of argv.
    ZBUserDefaults::setArguments(arguments);
    // A reporter without a process to watch would wait, without a window, for
    // nothing: there is no way to end it from the desktop.
    if (const QString problem = pidToWatchProblem(); !problem.isEmpty()) {
        ZBLog(problem + QStringLiteral("; nothing to watch (see --help)"));
        return kUsageExitStatus;
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("crash-reporter"));
    QApplication::setApplicationVersion(QStringLiteral(CRASH_REPORTER_VERSION));
    logUnusableArguments(arguments);
    installTranslations();

    CrashReporterController reportController;
    CrashReporterAppDelegate delegate(application);
    delegate.reportController = &reportController;
    delegate.awakeFromNib();
    QTimer::singleShot(0, &delegate, &CrashReporterAppDelegate::applicationDidFinishLaunching);
    return QApplication::exec();
}
