#pragma once

#include <QCoreApplication>
#include <QString>

#include <functional>

// The system notice that outlives the reporter: display() starts the running
// executable again, detached, in notice mode, and returns at once; that
// process shows one dialog (stop alert level, the header, the message, one OK
// button, above other windows) until the user dismisses it, whether or not the
// reporter is still running.
//
// The header and message reach the notice process on its standard input, not
// on its command line: Qt takes options such as -reverse or -stylesheet=… out
// of any program's arguments, and the message is the report server's text.
class ZBSystemNotice
{
    Q_DECLARE_TR_FUNCTIONS(ZBSystemNotice)

public:
    // The argument that puts the executable in notice mode.
    static const QString noticeArgument; // "--notice"

    // A server reply longer than this is cut there: a dialog cannot show more
    // to anyone, and a hostile server must not stall the notice's layout.
    static constexpr qsizetype kMaximumMessageLength = 64 * 1024;

    // "Important Message From %1", translated, filled with the company.
    static QString headerForCompany(const QString &company);

    // Starts the notice process; false (and a log line) when it cannot be started.
    static bool display(const QString &header, const QString &message);

    // True when main()'s arguments ask for notice mode. main() checks this
    // before it makes its application object:
    //     if (ZBSystemNotice::isNoticeMode(argc, argv))
    //         return ZBSystemNotice::runNoticeMode(argc, argv, installTranslators);
    static bool isNoticeMode(int argc, const char *const *argv);
    // Notice mode, the whole process: makes the QApplication, lets prepare()
    // install translations, reads what display() sent on standard input and
    // shows it. The process's exit status: 0 once dismissed.
    static int runNoticeMode(int &argc, char **argv, const std::function<void()> &prepare = {});
    // Shows the dialog and returns 0 once it is dismissed. Needs a QApplication.
    static int runNotice(const QString &header, const QString &message);
};
