/*
 * Builds one log line with local time to the millisecond, program name, process id and kernel
 * thread id in hexadecimal, then writes it in one fwrite.
 */
#include "ZBLog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QString>

#include <cstdio>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

QString programName()
{
    const QString name = QCoreApplication::applicationName();
    return name.isEmpty() ? QStringLiteral("crash-reporter") : name;
}

} // namespace

void ZBLog(const QString &text)
{
    const QString line
        = QStringLiteral("%1 %2[%3:%4] %5\n")
              .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")), programName(),
                  QString::number(::getpid()), QString::number(::syscall(SYS_gettid), 16), text);
    const QByteArray bytes = line.toUtf8();
    // One write per line so that lines of several threads never interleave.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    // The flush sends the line out at once even when standard error is buffered.
    std::fflush(stderr);
}
