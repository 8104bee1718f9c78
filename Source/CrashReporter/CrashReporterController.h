#pragma once

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class QDateTime;
class QIcon;
class QWidget;
class ZBCoredumpJournal;

namespace Ui {
class CrashReporterWindow;
}

// The crash information handed to the delegate: "userNotes", "crashLog",
// "consoleLog" and "userEmail", every value a text.
using ZBCrashInformation = QMap<QString, QString>;

// Runs the crash reporter's only window: fills it with the crash log, the
// console messages and the user's address, brings it to the front, and tells
// its delegate whether the user sends or declines. It decides nothing itself.
//
// The user's choice comes with the signals reportSubmitted() and
// reportCancelled(). A delegate is also called by operation name, and only for
// the operations it offers: userDidSubmitCrashReport(ZBCrashInformation) and
// userDidCancelCrashReport(). Send does nothing while no one hears it.
class CrashReporterController : public QObject
{
    Q_OBJECT
public:
    explicit CrashReporterController(QObject *parent = nullptr);
    ~CrashReporterController() override;

    // The window, loaded from its interface file on first use.
    QWidget *window();

    // Fills, shows and activates the window; returns at once. The crash log is
    // the process's log file, else its entry in coredumps when given, else the
    // application's newest log.
    void prepareReportForApplication(const QString &applicationName, qint64 processIdentifier,
        const QString &companyName, const QIcon &appIcon, const QDateTime &limitDate,
        ZBCoredumpJournal *coredumps = nullptr);

    QObject *delegate() const { return _delegate; }
    void setDelegate(QObject *delegate);

    // The e-mail address of the user's own card.
    static std::optional<QString> usersEmailAddress();

Q_SIGNALS:
    void reportSubmitted(const ZBCrashInformation &crashInformation);
    void reportCancelled();

public Q_SLOTS:
    void submitReport();
    void dontSubmitReport();
    void cancelSubmitReport();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void windowWillClose();
    void populateFieldsForCurrentUser();
    // The host's messages of the last hour from the journal; the console log file when the journal cannot
    // be asked; empty when neither gives a text.
    QString gatherConsoleLogForApplication(const QString &applicationName, qint64 processIdentifier) const;
    // The journal's messages since fromDate; nothing when the journal cannot be asked.
    std::optional<QString> _gatherConsoleLogViaAppleSystemLogger(
        const QString &applicationName, const QDateTime &fromDate) const;
    void setTabLabel(const QString &identifier, const QString &label);
    void centreWindowOnScreen();
    ZBCrashInformation crashInformation() const;

    std::unique_ptr<QWidget> mWindow;
    std::unique_ptr<Ui::CrashReporterWindow> mUi; // the named controls of the interface file
    QPointer<QObject> _delegate;
    bool _hasSubmittedReport = false;
};
