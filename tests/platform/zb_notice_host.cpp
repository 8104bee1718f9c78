// A stand-in for the reporter's executable with the same notice dispatch:
// without arguments it displays the notice given in ZB_NOTICE_HEADER and
// ZB_NOTICE_MESSAGE and exits at once (0 when the notice process started);
// with --notice it is the notice process. There, when ZB_NOTICE_REPORT names a
// file, what the dialog shows is written to it as JSON once the dialog is up.

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QTextDocument>
#include <QTimer>

#include "ZBSystemNotice.h"

namespace {

constexpr int kPollIntervalMs = 20;

QString shownText(const QString &labelText)
{
    QTextDocument document;
    document.setHtml(labelText);
    return document.toPlainText();
}

bool reportDialog(const QString &path)
{
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return false;
    QJsonArray buttons;
    for (const QPushButton *button : box->findChildren<QPushButton *>())
        buttons.append(button->text());
    const QJsonObject shown { { QStringLiteral("title"), box->windowTitle() }, { QStringLiteral("text"), box->text() },
        { QStringLiteral("informativeText"), shownText(box->informativeText()) },
        { QStringLiteral("buttons"), buttons }, { QStringLiteral("critical"), box->icon() == QMessageBox::Critical },
        { QStringLiteral("staysOnTop"), box->windowFlags().testFlag(Qt::WindowStaysOnTopHint) } };
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(shown).toJson()) > 0 && file.commit();
}

// Installed as the notice process's application object is made, before the
// dialog opens.
void observeNotice()
{
    const QString reportPath = qEnvironmentVariable("ZB_NOTICE_REPORT");
    if (reportPath.isEmpty() || !QCoreApplication::arguments().contains(ZBSystemNotice::noticeArgument))
        return;
    auto *observer = new QTimer(QCoreApplication::instance());
    QObject::connect(observer, &QTimer::timeout, observer, [observer, reportPath] {
        if (reportDialog(reportPath))
            observer->stop();
    });
    observer->start(kPollIntervalMs);
}
Q_COREAPP_STARTUP_FUNCTION(observeNotice)

} // namespace

int main(int argc, char *argv[])
{
    if (ZBSystemNotice::isNoticeMode(argc, argv))
        return ZBSystemNotice::runNoticeMode(argc, argv);
    QApplication application(argc, argv);
    return ZBSystemNotice::display(qEnvironmentVariable("ZB_NOTICE_HEADER"), qEnvironmentVariable("ZB_NOTICE_MESSAGE"))
        ? 0
        : 1;
}
