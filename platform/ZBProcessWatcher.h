#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>

class QSocketNotifier;

// The workspace's termination notification for one process: watches a process
// identifier through a pidfd, so the wait costs no wakeups, and reports its end
// once with the identifier and the executable path read while it still ran.
class ZBProcessWatcher : public QObject
{
    Q_OBJECT
public:
    // Keys of the notification's information dictionary.
    static const QString applicationProcessIdentifierKey; // qint64
    // QString: the executable's path; the kernel's command name when the path
    // cannot be read (another user's process); empty when neither can.
    static const QString applicationPathKey;

    enum class WatchResult {
        Watching,
        NoSuchProcess,
        InvalidProcessIdentifier, // 0, negative or beyond the kernel's pid range
        Unsupported, // the kernel has no pidfd_open, or it is not permitted
    };

    explicit ZBProcessWatcher(QObject *parent = nullptr);
    ~ZBProcessWatcher() override;

    // Replaces any earlier watch.
    WatchResult watchProcess(qint64 processIdentifier);
    QString watchedExecutablePath() const { return mExecutablePath; }
    // The errno of the last failed watch.
    int lastError() const { return mLastError; }

    // "/proc/<pid>/exe" of a running process, without the kernel's " (deleted)"
    // mark for a replaced binary; else the empty text.
    static QString executablePathOfProcess(qint64 processIdentifier);
    // "/proc/<pid>/comm": the first 15 bytes of the program's name.
    static QString commandNameOfProcess(qint64 processIdentifier);
    // When the process was created (its fork), no later than that moment as file times tell it; invalid when
    // /proc does not say.
    static QDateTime creationDateOfProcess(qint64 processIdentifier);

Q_SIGNALS:
    void applicationTerminated(const QVariantMap &userInfo);

private:
    void processDidExit();

    struct ProcessHandle;
    std::unique_ptr<ProcessHandle> mHandle;
    QSocketNotifier *mNotifier = nullptr;
    qint64 mProcessIdentifier = 0;
    QString mExecutablePath;
    int mLastError = 0;
};
