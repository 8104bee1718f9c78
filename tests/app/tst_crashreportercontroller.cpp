/*
 * Tests the crash report window on its own, without watching any process. Each test gets a fresh
 * CrashReporterController over a temporary root to which the library and config variables point,
 * with a journal directory holding only another program's message. It then calls
 * prepareReportForApplication for Editor with pid 4242 and checks the window's named controls. A
 * RecordingDelegate collects what Send and Decline hand over, and one test wires in the real
 * CrashReporterAppDelegate to see the application end. Logs, email defaults, the console file and
 * journal entries are written before prepare, which reads them.
 */
#include "CrashReporterAppDelegate.h"
#include "CrashReporterController.h"
#include "StderrCapture.h"
#include "TestJournal.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <unistd.h>

// Stands in the delegate's place to record what the window hands over.
class RecordingDelegate : public QObject
{
    Q_OBJECT
public:
    // One entry per Send click, holding the four texts the window hands over.
    QList<ZBCrashInformation> submitted;
    // Number of declines, whether by button or while sending.
    int cancelled = 0;

public Q_SLOTS:
    // The tests rely on these slot names: the window calls them on the delegate it was given, and
    // a plain QObject without them is passed over, as delegateWithoutTheOperationsIsSkipped shows.
    void userDidSubmitCrashReport(const ZBCrashInformation &information) { submitted << information; }
    void userDidCancelCrashReport() { ++cancelled; }
};

class TestCrashReporterController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void fillsAndShowsTheWindow();
    void missingLogCompanyAndIconKeepTheirDefaults();
    void emailComesFromTheUsersCard_data();
    void emailComesFromTheUsersCard();
    void sendButtonGrowsToTheLeft_data();
    void sendButtonGrowsToTheLeft();
    void sendHandsOverTheFourTextsAndDeclineStillWorks();
    void showsAndSendsCppNamesDemangled();
    void delegateWithoutTheOperationsIsSkipped();
    void declineAndCloseEndTheApplication_data();
    void declineAndCloseEndTheApplication();
    void everyControlHasAnAccessibleName();
    void tabReachesEveryControl();
    void textsComeFromTheTranslation();
    void consoleTabShowsTheJournalElseTheConsoleFile_data();
    void consoleTabShowsTheJournalElseTheConsoleFile();

private:
    // Looks a control up by object name anywhere in the window; a name that is absent gives
    // nullptr.
    template<typename T>
    T *control(const char *name)
    {
        return mController->window()->findChild<T *>(QLatin1String(name));
    }
    void writeCrashLog(const QByteArray &text);
    void writeEmailDefaults(const QByteArray &text);
    void prepare(const QString &company, const QIcon &icon = QIcon());

    QTemporaryDir mQuietJournal; // answers, but holds nothing of the host's
    std::unique_ptr<QTemporaryDir> mRoot;
    std::unique_ptr<CrashReporterController> mController;
    // A minute before the test starts, so logs written now are newer than the launch while one set
    // five seconds before it does not count.
    const QDateTime mLaunchDate = QDateTime::currentDateTimeUtc().addSecs(-60);
};

// Written once for the whole class: one message from another program a minute ago, so the journal
// answers but holds nothing for Editor.
void TestCrashReporterController::initTestCase()
{
    using namespace TestJournal;
    TestJournal::writeJournal(mQuietJournal.filePath(QStringLiteral("system.journal")),
        { logged(secondsAgo(kMinute), "NetworkManager", "6", "device state changed") });
}

// EMAIL is unset and XDG_CONFIG_DIRS redirected so only the rows that set them see an address or
// config.
void TestCrashReporterController::init()
{
    // Not this machine's journal, whose messages no test can know.
    qputenv("ZB_JOURNAL_DIR", mQuietJournal.path().toUtf8());
    mRoot = std::make_unique<QTemporaryDir>();
    qputenv("ZB_USER_LIBRARY_DIR", mRoot->filePath(QStringLiteral("user")).toUtf8());
    qputenv("ZB_LOCAL_LIBRARY_DIR", mRoot->filePath(QStringLiteral("local")).toUtf8());
    qputenv("XDG_CONFIG_HOME", mRoot->filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_CONFIG_DIRS", mRoot->filePath(QStringLiteral("etc-xdg")).toUtf8());
    qunsetenv("EMAIL");
    // A new window per test, so no text or state left by one test reaches the next.
    mController = std::make_unique<CrashReporterController>();
}

void TestCrashReporterController::cleanup()
{
    // Destroys the window after each test, before init replaces the temporary root.
    mController.reset();
}

// The file is named after the host and written now, after mLaunchDate, so prepare takes it.
void TestCrashReporterController::writeCrashLog(const QByteArray &text)
{
    const QString folder = mRoot->filePath(QStringLiteral("user/Logs/DiagnosticReports"));
    QVERIFY(QDir().mkpath(folder));
    QFile log(folder + QStringLiteral("/Editor_2026-12-16-101500_host.crash"));
    QVERIFY(log.open(QIODevice::WriteOnly));
    log.write(text);
}

// Goes under XDG_CONFIG_HOME, which init points at the temporary root's config folder.
void TestCrashReporterController::writeEmailDefaults(const QByteArray &text)
{
    QVERIFY(QDir().mkpath(mRoot->filePath(QStringLiteral("config"))));
    QFile file(mRoot->filePath(QStringLiteral("config/emaildefaults")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// Every test reports the same program and pid; only the company and icon vary.
void TestCrashReporterController::prepare(const QString &company, const QIcon &icon)
{
    mController->prepareReportForApplication(QStringLiteral("Editor"), 4242, company, icon, mLaunchDate);
}

void TestCrashReporterController::fillsAndShowsTheWindow()
{
    // Blank lines and indentation around the log let the shown text prove they are trimmed,
    // leaving two lines and one final newline.
    writeCrashLog("\n\n  \tThread 0 Crashed:\n0 libc.so.6 abort\n  \n\n");
    writeEmailDefaults("[Defaults]\nProfile=Default\n\n[PROFILE_Default]\nEmailAddress=jo@example.org\n");
    QPixmap red(16, 16);
    red.fill(Qt::red);
    prepare(QStringLiteral("Acme"), QIcon(red));

    QWidget *window = mController->window();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QCOMPARE(window->windowTitle(), QStringLiteral("Acme Crash Reporter"));
    // The window stays on top of other windows.
    QVERIFY(window->windowFlags() & Qt::WindowStaysOnTopHint);
    QCOMPARE(
        control<QLabel>("oApplicationTerminatedHeaderText")->text(), QStringLiteral("Editor has unexpectedly quit."));
    QCOMPARE(control<QPlainTextEdit>("crashLogTextView")->toPlainText(),
        QStringLiteral("Thread 0 Crashed:\n0 libc.so.6 abort\n"));
    // Empty, because the quiet journal holds nothing from Editor.
    QCOMPARE(control<QPlainTextEdit>("consoleLogTextView")->toPlainText(), QString());
    // The logs' columns line up: every character is as wide as any other.
    const auto fixedPitch = [this](const char *view) {
        const QFontMetrics metrics(control<QPlainTextEdit>(view)->font());
        return metrics.horizontalAdvance(QLatin1Char('i')) == metrics.horizontalAdvance(QLatin1Char('W'))
            && metrics.horizontalAdvance(QLatin1Char('0')) == metrics.horizontalAdvance(QLatin1Char('.'));
    };
    QVERIFY(fixedPitch("crashLogTextView"));
    QVERIFY(fixedPitch("consoleLogTextView"));
    // The description is prose, so it must not use the fixed-pitch font of the logs.
    QVERIFY(!fixedPitch("descriptionTextView"));
    QCOMPARE(control<QLineEdit>("emailField")->text(), QStringLiteral("jo@example.org"));
    QCOMPARE(control<QPushButton>("submitButton")->text(), QStringLiteral("Send to Acme"));
    QVERIFY(!control<QWidget>("oProgressContainerView")->isVisible());
    // The centre pixel of the 16 × 16 red icon shows it reached the image view.
    QCOMPARE(control<QLabel>("crashedAppImageView")->pixmap().toImage().pixelColor(8, 8), QColor(Qt::red));

    auto *tabs = control<QTabWidget>("reportsTabView");
    QCOMPARE(tabs->tabText(tabs->indexOf(control<QWidget>("crashreport"))), QStringLiteral("Crash Report"));
    QCOMPARE(tabs->tabText(tabs->indexOf(control<QWidget>("consolelog"))), QStringLiteral("Console Log"));

    // Before the first show the frame is not known yet: allow for its width.
    const QPoint offCentre = window->frameGeometry().center() - window->screen()->availableGeometry().center();
    // Eight pixels of slack for the frame that is not known before the first show.
    QVERIFY2(offCentre.manhattanLength() <= 8, "the window is centred on its screen");
}

void TestCrashReporterController::missingLogCompanyAndIconKeepTheirDefaults()
{
    // A log modified before the limit date does not count.
    writeCrashLog("stale");
    // Reopened to move its modification time five seconds before mLaunchDate, which makes it too
    // old to count.
    QFile stale(mRoot->filePath(QStringLiteral("user/Logs/DiagnosticReports/Editor_2026-12-16-101500_host.crash")));
    QVERIFY(stale.open(QIODevice::ReadWrite));
    QVERIFY(stale.setFileTime(mLaunchDate.addSecs(-5), QFileDevice::FileModificationTime));
    stale.close();
    // A blue image set beforehand must survive a prepare without an icon.
    QPixmap before(8, 8);
    before.fill(Qt::blue);
    control<QLabel>("crashedAppImageView")->setPixmap(before);

    StderrCapture log;
    prepare(QString());
    QCOMPARE(log.count(QStringLiteral("Could not find crashlog for Editor\n")), 1);
    QCOMPARE(
        control<QPlainTextEdit>("crashLogTextView")->toPlainText(), QStringLiteral("Could not locate crash report.\n"));
    // An empty company leaves the fixed words around it, trailing space included.
    QCOMPARE(control<QPushButton>("submitButton")->text(), QStringLiteral("Send to "));
    QCOMPARE(mController->window()->windowTitle(), QStringLiteral(" Crash Reporter"));
    QCOMPARE(control<QLabel>("crashedAppImageView")->pixmap().toImage().pixelColor(4, 4), QColor(Qt::blue));
}

void TestCrashReporterController::emailComesFromTheUsersCard_data()
{
    QTest::addColumn<QByteArray>("emailDefaults");
    QTest::addColumn<QByteArray>("environment");
    QTest::addColumn<QString>("expected");
    // Defaults names the Work profile, which wins over the Default profile read first and over
    // EMAIL; the key with the [$e] suffix is still read.
    QTest::newRow("profile named under Defaults")
        << QByteArray("[PROFILE_Default]\nEmailAddress=home@example.org\n[Defaults]\nProfile=Work\n"
                      "[PROFILE_Work]\nFullName=Jo\nEmailAddress[$e]=work@example.org\n")
        << QByteArray("env@example.org") << QStringLiteral("work@example.org");
    // Without a Defaults group the Default profile is used, and the spaces around the address are
    // dropped.
    QTest::newRow("no Defaults group: the Default profile")
        << QByteArray("# KDE\n[PROFILE_Default]\nEmailAddress = home@example.org \n") << QByteArray()
        << QStringLiteral("home@example.org");
    // An empty address falls back to the EMAIL variable.
    QTest::newRow("empty address: EMAIL") << QByteArray("[PROFILE_Default]\nEmailAddress=\n")
                                          << QByteArray("env@example.org") << QStringLiteral("env@example.org");
    // With neither a card nor EMAIL, prepare leaves the text the user already typed.
    QTest::newRow("no card: the field keeps its text")
        << QByteArray() << QByteArray() << QStringLiteral("typed@example.org");
}

void TestCrashReporterController::emailComesFromTheUsersCard()
{
    QFETCH(QByteArray, emailDefaults);
    QFETCH(QByteArray, environment);
    QFETCH(QString, expected);
    if (!emailDefaults.isEmpty())
        writeEmailDefaults(emailDefaults);
    if (!environment.isEmpty())
        qputenv("EMAIL", environment);
    // Typed before prepare, so the last row shows whether prepare overwrote it.
    control<QLineEdit>("emailField")->setText(QStringLiteral("typed@example.org"));
    prepare(QStringLiteral("Acme"));
    QCOMPARE(control<QLineEdit>("emailField")->text(), expected);
}

void TestCrashReporterController::sendButtonGrowsToTheLeft_data()
{
    QTest::addColumn<QString>("company");
    QTest::addColumn<bool>("fitsTheWindow");
    QTest::newRow("short name") << QStringLiteral("Acme") << true;
    QTest::newRow("longer name") << QStringLiteral("Acme Widgets International") << true;
    // This name makes the button wider than the window can hold, so the test skips the right-edge
    // checks.
    QTest::newRow("name wider than the window")
        << QStringLiteral("Acme Widgets International Holding Corporation of Greater Metropolitan Areas") << false;
}

void TestCrashReporterController::sendButtonGrowsToTheLeft()
{
    QFETCH(QString, company);
    QFETCH(bool, fitsTheWindow);
    auto *send = control<QPushButton>("submitButton");
    auto *cancel = control<QPushButton>("oCancelButton");
    QWidget *window = mController->window();
    // Laid out before measuring, so the geometries before prepare are real ones.
    window->layout()->activate();
    const QRect sendBefore = send->geometry();
    const QRect cancelBefore = cancel->geometry();
    // The horizontal gap between Cancel's right edge and Send's left edge, which must stay the
    // same.
    const int gapBefore = sendBefore.x() - (cancelBefore.x() + cancelBefore.width());

    prepare(company);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    const QRect sendAfter = send->geometry();
    const QRect cancelAfter = cancel->geometry();
    // Send takes its size hint, and its text fits inside it.
    QCOMPARE(sendAfter.width(), send->sizeHint().width());
    QVERIFY(send->fontMetrics().horizontalAdvance(send->text()) < sendAfter.width());
    QCOMPARE(cancelAfter.size(), cancelBefore.size());
    QCOMPARE(cancelAfter.y(), cancelBefore.y());
    QCOMPARE(sendAfter.x() - (cancelAfter.x() + cancelAfter.width()), gapBefore);
    if (fitsTheWindow) {
        // When the name fits, Send keeps its right edge and grows leftwards, and Cancel moves left
        // by the same amount.
        QCOMPARE(sendAfter.x() + sendAfter.width(), sendBefore.x() + sendBefore.width());
        QCOMPARE(cancelAfter.x() - cancelBefore.x(), sendAfter.x() - sendBefore.x());
    }
    // Whole and inside the window, the Send button at the window's right.
    const QRect cancelInWindow(cancel->mapTo(window, QPoint(0, 0)), cancelAfter.size());
    const QRect sendInWindow(send->mapTo(window, QPoint(0, 0)), sendAfter.size());
    QVERIFY(window->rect().contains(cancelInWindow));
    QVERIFY(window->rect().contains(sendInWindow));
    // Send ends within 40 px of the window's right edge.
    QVERIFY(window->width() - (sendInWindow.x() + sendInWindow.width()) < 40);
}

void TestCrashReporterController::showsAndSendsCppNamesDemangled()
{
    // Only frame #0 is mangled; main, a C name, must come through unchanged.
    writeCrashLog("Thread 7 Crashed:\n"
                  "#0   0x000055d0c0de1234 _ZN6Editor4saveERK7QString + 12 (Editor + 0x1234)\n"
                  "#1   0x000055d0c0de2000 main + 40 (Editor + 0x2000)\n");
    RecordingDelegate delegate;
    mController->setDelegate(&delegate);
    prepare(QStringLiteral("Acme"));
    const QString expected
        = QStringLiteral("Thread 7 Crashed:\n"
                         "#0   0x000055d0c0de1234 Editor::save(QString const&) + 12 (Editor + 0x1234)\n"
                         "#1   0x000055d0c0de2000 main + 40 (Editor + 0x2000)\n");
    // The demangled text is what the window shows and also what Send hands over.
    QCOMPARE(control<QPlainTextEdit>("crashLogTextView")->toPlainText(), expected);
    QTest::mouseClick(control<QPushButton>("submitButton"), Qt::LeftButton);
    QCOMPARE(delegate.submitted.size(), 1);
    QCOMPARE(delegate.submitted.first().value(QStringLiteral("crashLog")), expected);
}

void TestCrashReporterController::sendHandsOverTheFourTextsAndDeclineStillWorks()
{
    writeCrashLog("Thread 0 Crashed\n");
    RecordingDelegate delegate;
    mController->setDelegate(&delegate);
    prepare(QStringLiteral("Acme"));
    control<QPlainTextEdit>("descriptionTextView")->setPlainText(QStringLiteral("I pressed Save.\n"));
    // appendPlainText starts a new paragraph, so the log ending in a newline becomes "Thread 0
    // Crashed\n" followed by an empty line and "edited by the user".
    control<QPlainTextEdit>("crashLogTextView")->appendPlainText(QStringLiteral("edited by the user"));
    control<QLineEdit>("emailField")->clear();

    auto *send = control<QPushButton>("submitButton");
    const int sendWidth = send->width();
    QTest::mouseClick(send, Qt::LeftButton);
    QCOMPARE(delegate.submitted.size(), 1);
    // The four texts are handed over as the window holds them at the click, edits and the cleared
    // email included.
    QCOMPARE(delegate.submitted.first(),
        (ZBCrashInformation {
            { QStringLiteral("userNotes"), QStringLiteral("I pressed Save.\n") },
            { QStringLiteral("crashLog"), QStringLiteral("Thread 0 Crashed\n\nedited by the user") },
            { QStringLiteral("consoleLog"), QString() },
            { QStringLiteral("userEmail"), QString() },
        }));
    // While sending, the button shows a fixed text at its old width, is disabled, and the progress
    // area shows a busy bar, since maximum 0 makes QProgressBar show no percentage.
    QCOMPARE(send->text(), QStringLiteral("Sending..."));
    QCOMPARE(send->width(), sendWidth);
    QVERIFY(!send->isEnabled());
    QVERIFY(control<QWidget>("oProgressContainerView")->isVisible());
    QCOMPARE(control<QProgressBar>("oProgressIndicator")->maximum(), 0);

    // Decline still reaches the delegate while a report is being sent.
    QTest::mouseClick(control<QPushButton>("oCancelButton"), Qt::LeftButton);
    QCOMPARE(delegate.cancelled, 1);
}

void TestCrashReporterController::delegateWithoutTheOperationsIsSkipped()
{
    // A QObject without the two operations: both clicks must change nothing.
    QObject mute;
    mController->setDelegate(&mute);
    prepare(QStringLiteral("Acme"));
    auto *send = control<QPushButton>("submitButton");
    QTest::mouseClick(send, Qt::LeftButton);
    QTest::mouseClick(control<QPushButton>("oCancelButton"), Qt::LeftButton);
    QCOMPARE(send->text(), QStringLiteral("Send to Acme"));
    QVERIFY(send->isEnabled());
    QVERIFY(!control<QWidget>("oProgressContainerView")->isVisible());

    // A delegate that has gone away is never called.
    {
        // The delegate is destroyed at the end of this block, so the next click runs with a
        // delegate that no longer exists.
        RecordingDelegate gone;
        mController->setDelegate(&gone);
    }
    QTest::mouseClick(send, Qt::LeftButton);
    // The window still closes normally afterwards.
    QVERIFY(mController->window()->close());
}

void TestCrashReporterController::declineAndCloseEndTheApplication_data()
{
    QTest::addColumn<bool>("whileSending");
    QTest::addColumn<bool>("byClosing");
    QTest::newRow("decline button") << false << false;
    QTest::newRow("window closed") << false << true;
    QTest::newRow("decline button while sending") << true << false;
    QTest::newRow("window closed while sending") << true << true;
}

void TestCrashReporterController::declineAndCloseEndTheApplication()
{
    QFETCH(bool, whileSending);
    QFETCH(bool, byClosing);
    // The real delegate with the standard schedule; awakeFromNib without launching, so it watches
    // no process and only reacts to the window.
    CrashReporterAppDelegate delegate(*qApp);
    delegate.reportController = mController.get();
    delegate.awakeFromNib();
    prepare(QStringLiteral("Acme"));
    QVERIFY(QTest::qWaitForWindowExposed(mController->window()));
    // While the window is open, quitting is refused.
    QCOMPARE(delegate.applicationShouldTerminate(), CrashReporterAppDelegate::TerminateReply::TerminateCancel);

    if (whileSending) {
        // Without a server address the upload fails, but only once the event loop runs the request.
        QTest::mouseClick(control<QPushButton>("submitButton"), Qt::LeftButton);
        // The window's signal reached the application, which is sending now.
        QCOMPARE(control<QPushButton>("submitButton")->text(), QStringLiteral("Sending..."));
        // Sending does not end the refusal; only declining or closing does.
        QCOMPARE(delegate.applicationShouldTerminate(), CrashReporterAppDelegate::TerminateReply::TerminateCancel);
    }
    // Closing the window must count the same as declining.
    if (byClosing)
        QVERIFY(mController->window()->close());
    else
        QTest::mouseClick(control<QPushButton>("oCancelButton"), Qt::LeftButton);
    // After the decline the application may quit at once, and the last window's close ends it.
    QCOMPARE(delegate.applicationShouldTerminate(), CrashReporterAppDelegate::TerminateReply::TerminateNow);
    QVERIFY(delegate.applicationShouldTerminateAfterLastWindowClosed());
}

void TestCrashReporterController::everyControlHasAnAccessibleName()
{
    prepare(QStringLiteral("Acme"));
    QVERIFY(QTest::qWaitForWindowExposed(mController->window()));
    // Eleven controls, each of which must exist and give assistive tools a non-empty name.
    for (const char *name : { "oApplicationTerminatedHeaderText", "descriptionTextView", "crashLogTextView",
             "consoleLogTextView", "emailField", "emailLabelField", "crashedAppImageView", "reportsTabView",
             "submitButton", "oCancelButton", "oProgressIndicator" }) {
        QWidget *widget = control<QWidget>(name);
        QVERIFY2(widget, name);
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
        QVERIFY2(accessible && !accessible->text(QAccessible::Name).isEmpty(), name);
    }
}

void TestCrashReporterController::tabReachesEveryControl()
{
    prepare(QStringLiteral("Acme"));
    QWidget *window = mController->window();
    // Focus and Tab only work in the active window.
    QVERIFY(QTest::qWaitForWindowActive(window));
    control<QWidget>("descriptionTextView")->setFocus();
    QStringList reached;
    // Ten presses from the description field; the focused control's name is recorded before each
    // press, so the starting control is included.
    for (int press = 0; press < 10; ++press) {
        reached << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    // People who work without a mouse must be able to send or decline.
    QVERIFY2(reached.contains(QLatin1String("submitButton")), qPrintable(reached.join(QLatin1Char(' '))));
    QVERIFY2(reached.contains(QLatin1String("oCancelButton")), qPrintable(reached.join(QLatin1Char(' '))));
    QVERIFY2(reached.contains(QLatin1String("crashLogTextView")), qPrintable(reached.join(QLatin1Char(' '))));
}

void TestCrashReporterController::textsComeFromTheTranslation()
{
    QTranslator german;
    // The translation is built into the resources; a failing load fails the test before anything
    // is installed.
    QVERIFY(german.load(QStringLiteral(":/i18n/crash-reporter_de.qm")));
    // Installed before the window is rebuilt, and removed by the guard so later tests stay in the
    // untranslated texts.
    QCoreApplication::installTranslator(&german);
    const auto removeGerman = qScopeGuard([&] { QCoreApplication::removeTranslator(&german); });
    // The window's own texts are translated when it is loaded.
    mController = std::make_unique<CrashReporterController>();
    prepare(QStringLiteral("Acme"));
    QCOMPARE(control<QPushButton>("submitButton")->text(), QStringLiteral("An Acme senden"));
    QCOMPARE(control<QPushButton>("oCancelButton")->text(), QStringLiteral("Nicht senden"));
    QCOMPARE(control<QLabel>("oApplicationTerminatedHeaderText")->text(),
        QStringLiteral("Editor wurde unerwartet beendet."));
    QCOMPARE(control<QPlainTextEdit>("crashLogTextView")->toPlainText(),
        QStringLiteral("Der Absturzbericht wurde nicht gefunden.\n"));
    QCOMPARE(mController->window()->windowTitle(), QStringLiteral("Acme Absturzmelder"));
}

void TestCrashReporterController::consoleTabShowsTheJournalElseTheConsoleFile_data()
{
    // journal picks where the reporter looks: a journal with the host's messages, the quiet
    // journal, or a folder that does not exist.
    QTest::addColumn<QString>("journal");
    QTest::addColumn<QString>("expected");
    QTest::newRow("the host's messages") << QStringLiteral("host") << QStringLiteral("journal");
    // An answer without messages is an answer: the file stays unread.
    QTest::newRow("journal without the host's messages") << QStringLiteral("quiet") << QString();
    QTest::newRow("no journal to ask") << QStringLiteral("none") << QStringLiteral("console file\n");
}

void TestCrashReporterController::consoleTabShowsTheJournalElseTheConsoleFile()
{
    using namespace TestJournal;
    QFETCH(QString, journal);
    QFETCH(QString, expected);
    // The console file lives under the local library folder, in a folder named after the user's
    // numeric id.
    const QString consoleFile
        = mRoot->filePath(QStringLiteral("local/Logs/Console/%1/console.log").arg(QString::number(getuid())));
    QVERIFY(QDir().mkpath(QFileInfo(consoleFile).path()));
    QFile file(consoleFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("console file\n");
    file.close();

    // Two times inside the window that prepare reads, twenty minutes and one minute ago.
    const qint64 logged1 = secondsAgo(20 * kMinute), logged2 = secondsAgo(kMinute);
    if (journal == QLatin1String("host")) {
        QVERIFY(QDir(mRoot->path()).mkdir(QStringLiteral("journal")));
        qputenv("ZB_JOURNAL_DIR", mRoot->filePath(QStringLiteral("journal")).toUtf8());
        // Of three entries, the two-hour-old one is left out, while the other two are shown with
        // their priority whether the program is named Editor or editor.
        writeJournal(mRoot->filePath(QStringLiteral("journal/system.journal")),
            { logged(secondsAgo(2 * 60 * kMinute), "Editor", "6", "too old"),
                logged(logged1, "Editor", "3", "could not open document"), logged(logged2, "editor", "2", "abort") });
        expected = line(logged1, "3", QStringLiteral("could not open document"))
            + line(logged2, "2", QStringLiteral("abort"));
    } else if (journal == QLatin1String("none")) {
        // No journal exists there, so the console file is shown instead.
        qputenv("ZB_JOURNAL_DIR", mRoot->filePath(QStringLiteral("no-journal")).toUtf8());
    }
    prepare(QStringLiteral("Acme"));
    QCOMPARE(control<QPlainTextEdit>("consoleLogTextView")->toPlainText(), expected);
}

// Creates the application object the windows need and runs each private slot as a test.
QTEST_MAIN(TestCrashReporterController)
#include "tst_crashreportercontroller.moc"
