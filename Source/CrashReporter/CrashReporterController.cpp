#include "CrashReporterController.h"

#include "ui_CrashReporterWindow.h"

#include "CorvaneExtras.h"
#include "ZBConsoleLogFile.h"
#include "ZBCrashLogLocator.h"
#include "ZBDemangler.h"
#include "ZBJournalQuery.h"
#include "ZBLog.h"
#include "ZBUserCard.h"

#include <QAction>
#include <QCoreApplication>
#include <QDateTime>
#include <QFontDatabase>
#include <QIcon>
#include <QKeySequence>
#include <QMetaMethod>
#include <QScreen>

namespace {

// The host's icon is made at this size; the interface file decides how large it is shown.
constexpr int appIconSize = 128;

// The console tab shows what the host logged in the hour before it ended.
constexpr qint64 consoleLogPeriodSeconds = 60 * 60;

} // namespace

CrashReporterController::CrashReporterController(QObject *parent)
    : QObject(parent)
{ }

CrashReporterController::~CrashReporterController() = default;

QWidget *CrashReporterController::window()
{
    if (mWindow)
        return mWindow.get();
    mWindow = std::make_unique<QWidget>();
    mUi = std::make_unique<Ui::CrashReporterWindow>();
    mUi->setupUi(mWindow.get());
    // Registers, addresses and binary images line up in columns only in a fixed-pitch font.
    const QFont logFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mUi->crashLogTextView->setFont(logFont);
    mUi->consoleLogTextView->setFont(logFont);
    mWindow->installEventFilter(this);
    connect(mUi->submitButton, &QPushButton::clicked, this, &CrashReporterController::submitReport);
    connect(mUi->oCancelButton, &QPushButton::clicked, this, &CrashReporterController::dontSubmitReport);
    // The application's Quit command; the application controller may refuse it.
    auto *quitAction = new QAction(mWindow.get());
    // Platforms without a Quit binding of their own get the Linux desktops' Ctrl+Q.
    QList<QKeySequence> quitKeys = QKeySequence::keyBindings(QKeySequence::Quit);
    if (quitKeys.isEmpty())
        quitKeys << QKeySequence(Qt::CTRL | Qt::Key_Q);
    quitAction->setShortcuts(quitKeys);
    quitAction->setShortcutContext(Qt::ApplicationShortcut);
    connect(quitAction, &QAction::triggered, this, [] { QCoreApplication::quit(); });
    mWindow->addAction(quitAction);
    return mWindow.get();
}

void CrashReporterController::prepareReportForApplication(const QString &applicationName, qint64 processIdentifier,
    const QString &companyName, const QIcon &appIcon, const QDateTime &limitDate, ZBCoredumpJournal *coredumps)
{
    QWidget *reportWindow = window();
    populateFieldsForCurrentUser();
    mUi->oApplicationTerminatedHeaderText->setText(tr("%1 has unexpectedly quit.").arg(applicationName));

    setTabLabel(QStringLiteral("crashreport"), tr("Crash Report"));
    std::optional<QString> crashLog = ZBCrashLogLocator::contentsOfNewestCrashLogForApplication(
        applicationName, limitDate, processIdentifier, coredumps);
    if (!crashLog || crashLog->isEmpty()) {
        ZBLog(QStringLiteral("Could not find crashlog for %1").arg(applicationName));
        crashLog = tr("Could not locate crash report.");
    }
    // The handler writes names as the symbol tables hold them: demangling needs the allocator, which a crashed
    // process may no longer have.
    crashLog = ZBDemangler::withDemangledFrames(*crashLog);
    // QString::trimmed() takes the same white space and line ends as the log's writers may leave.
    mUi->crashLogTextView->setPlainText(crashLog->trimmed() + QLatin1Char('\n'));

    setTabLabel(QStringLiteral("consolelog"), tr("Console Log"));
    mUi->consoleLogTextView->setPlainText(gatherConsoleLogForApplication(applicationName, processIdentifier));

    if (!appIcon.isNull())
        mUi->crashedAppImageView->setPixmap(appIcon.pixmap(QSize(appIconSize, appIconSize)));

    mUi->submitButton->setText(tr("Send to %1").arg(companyName));
    // Sized to fit this title; "Sending..." later keeps the size.
    mUi->submitButton->setFixedWidth(mUi->submitButton->sizeHint().width());
    reportWindow->setWindowTitle(tr("%1 Crash Reporter").arg(companyName));
    centreWindowOnScreen();
    reportWindow->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    reportWindow->show();
    reportWindow->raise();
    reportWindow->activateWindow();
}

void CrashReporterController::setDelegate(QObject *delegate)
{
    _delegate = delegate;
}

std::optional<QString> CrashReporterController::usersEmailAddress()
{
    return ZBUserCard::primaryEmailAddress();
}

void CrashReporterController::submitReport()
{
    // A delegate that does not take the report, and no receiver of the signal,
    // leave the window as it is: nothing would send what it shows as sending.
    const ZBCrashInformation information = crashInformation();
    const QPointer<CrashReporterController> alive(this);
    const bool delegateTookIt = ZBPerformOperationIfOffered(_delegate.data(), "userDidSubmitCrashReport", information);
    if (!alive
        || (!delegateTookIt && !isSignalConnected(QMetaMethod::fromSignal(&CrashReporterController::reportSubmitted))))
        return;
    mUi->oProgressContainerView->show();
    mUi->submitButton->setText(tr("Sending..."));
    mUi->submitButton->setEnabled(false);
    // A range of 0 to 0 makes the bar a running busy indicator.
    mUi->oProgressIndicator->setRange(0, 0);
    Q_EMIT reportSubmitted(information);
    _hasSubmittedReport = true;
}

void CrashReporterController::dontSubmitReport()
{
    cancelSubmitReport();
}

void CrashReporterController::cancelSubmitReport()
{
    const QPointer<CrashReporterController> alive(this);
    ZBPerformOperationIfOffered(_delegate.data(), "userDidCancelCrashReport");
    if (alive)
        Q_EMIT reportCancelled();
}

bool CrashReporterController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == mWindow.get() && event->type() == QEvent::Close)
        windowWillClose();
    return QObject::eventFilter(watched, event);
}

void CrashReporterController::windowWillClose()
{
    cancelSubmitReport();
}

void CrashReporterController::populateFieldsForCurrentUser()
{
    if (const std::optional<QString> address = usersEmailAddress())
        mUi->emailField->setText(*address);
}

QString CrashReporterController::gatherConsoleLogForApplication(
    const QString &applicationName, qint64 processIdentifier) const
{
    // The sender's name selects the messages; a crashed process's id says nothing the name does not.
    Q_UNUSED(processIdentifier)
    const QDateTime startDate = QDateTime::currentDateTime().addSecs(-consoleLogPeriodSeconds);
    // An empty answer of the journal is an answer: only a journal that cannot be asked leads to the file.
    if (std::optional<QString> messages = _gatherConsoleLogViaAppleSystemLogger(applicationName, startDate))
        return *messages;
    return ZBConsoleLogFile::contents().value_or(QString());
}

std::optional<QString> CrashReporterController::_gatherConsoleLogViaAppleSystemLogger(
    const QString &applicationName, const QDateTime &fromDate) const
{
    return ZBJournalQuery::gatherMessages(applicationName, fromDate);
}

void CrashReporterController::setTabLabel(const QString &identifier, const QString &label)
{
    QTabWidget *tabs = mUi->reportsTabView;
    const int index = tabs->indexOf(tabs->findChild<QWidget *>(identifier));
    if (index >= 0)
        tabs->setTabText(index, label);
}

void CrashReporterController::centreWindowOnScreen()
{
    mWindow->ensurePolished();
    mWindow->layout()->activate();
    mWindow->resize(mWindow->size().expandedTo(mWindow->minimumSizeHint()));
    const QScreen *screen = mWindow->screen();
    if (!screen)
        return;
    QRect frame = mWindow->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    mWindow->move(frame.topLeft());
}

ZBCrashInformation CrashReporterController::crashInformation() const
{
    return ZBCrashInformation {
        { QStringLiteral("userNotes"), mUi->descriptionTextView->toPlainText() },
        { QStringLiteral("crashLog"), mUi->crashLogTextView->toPlainText() },
        { QStringLiteral("consoleLog"), mUi->consoleLogTextView->toPlainText() },
        { QStringLiteral("userEmail"), mUi->emailField->text() },
    };
}
