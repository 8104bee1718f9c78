#include "ZBSystemNotice.h"

#include "ZBLog.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryFile>

#include <csignal>
#include <unistd.h>

const QString ZBSystemNotice::noticeArgument = QStringLiteral("--notice");

namespace {

const QString kHeaderKey = QStringLiteral("header");
const QString kMessageKey = QStringLiteral("message");

QString limitedMessage(const QString &message)
{
    if (message.size() <= ZBSystemNotice::kMaximumMessageLength)
        return message;
    return message.left(ZBSystemNotice::kMaximumMessageLength) + QStringLiteral("\n…");
}

// QMessageBox offers no plain-text setting for its informative text, and would
// take a reply that looks like HTML as HTML, links included. Escaped, the
// reply shows as the characters it is, its line breaks kept.
QString richTextShowing(const QString &plainText)
{
    return QStringLiteral("<p style=\"white-space:pre-wrap\">%1</p>").arg(plainText.toHtmlEscaped());
}

} // namespace

QString ZBSystemNotice::headerForCompany(const QString &company)
{
    return tr("Important Message From %1").arg(company);
}

bool ZBSystemNotice::display(const QString &header, const QString &message)
{
    // The file only carries the notice to the new process, which has it open
    // by the time startDetached() returns; it is removed when this returns.
    QTemporaryFile notice(QDir(QDir::tempPath()).filePath(QStringLiteral("ZBCrashReporter-notice-XXXXXX")));
    const QByteArray contents
        = QJsonDocument(QJsonObject { { kHeaderKey, header }, { kMessageKey, limitedMessage(message) } }).toJson();
    if (!notice.open() || notice.write(contents) != contents.size() || !notice.flush()) {
        ZBLog(QStringLiteral("Cannot pass the notice on: %1").arg(notice.errorString()));
        return false;
    }
    QProcess process;
    process.setProgram(QCoreApplication::applicationFilePath());
    process.setArguments({ noticeArgument });
    process.setStandardInputFile(notice.fileName());
    if (!process.startDetached()) {
        ZBLog(QStringLiteral("Cannot start the notice %1: %2").arg(process.program(), process.errorString()));
        return false;
    }
    return true;
}

bool ZBSystemNotice::isNoticeMode(int argc, const char *const *argv)
{
    return argc == 2 && QLatin1String(argv[1]) == noticeArgument;
}

int ZBSystemNotice::runNoticeMode(int &argc, char **argv, const std::function<void()> &prepare)
{
    // Out of the reporter's session: the notice stays when the terminal or the
    // process group that started the reporter goes away.
    ::setsid();
    // Standard output and error are the reporter's; whoever read them may be
    // gone, and no warning or log line may end the notice. Done before Qt is
    // started, which may warn already.
    ::signal(SIGPIPE, SIG_IGN);
    QApplication application(argc, argv);
    if (prepare)
        prepare();
    QFile input;
    if (!input.open(STDIN_FILENO, QIODevice::ReadOnly)) {
        ZBLog(QStringLiteral("No notice on standard input: %1").arg(input.errorString()));
        return 1;
    }
    const QJsonObject notice = QJsonDocument::fromJson(input.readAll()).object();
    if (!notice.value(kHeaderKey).isString() || !notice.value(kMessageKey).isString()) {
        ZBLog(QStringLiteral("No notice on standard input"));
        return 1;
    }
    return runNotice(notice.value(kHeaderKey).toString(), notice.value(kMessageKey).toString());
}

int ZBSystemNotice::runNotice(const QString &header, const QString &message)
{
    QMessageBox box;
    box.setIcon(QMessageBox::Critical); // the stop alert level
    box.setWindowTitle(header);
    box.setTextFormat(Qt::PlainText);
    box.setText(header);
    box.setInformativeText(richTextShowing(message));
    QPushButton *ok = box.addButton(tr("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.show();
    box.raise();
    box.activateWindow();
    box.exec();
    return 0;
}
