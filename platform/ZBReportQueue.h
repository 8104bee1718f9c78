#pragma once

#include <QObject>
#include <QString>

class QTimer;

// Takes turns among the reporters of one user for the report windows of one program, so that a crash loop brings
// one window at a time instead of a stack of them: one reporter holds the window, at most kWaitingPlaces wait for
// it, and any further one is turned away. Places are advisory locks (flock) on files in the user's library folder;
// the kernel releases a place when its reporter ends, however it ends.
class ZBReportQueue : public QObject
{
    Q_OBJECT
public:
    static constexpr int kWaitingPlaces = 3;

    enum class Place {
        Window, // this reporter may show its window now
        Waiting, // windowTurn() comes when the window is free
        Full, // every place is taken
        Unqueued, // the lock files cannot be used: the reporter goes ahead as if it held the window
    };

    explicit ZBReportQueue(QObject *parent = nullptr);
    ~ZBReportQueue() override;

    // Takes the first free place for the program's reports; once per reporter.
    Place join(const QString &programName);
    // After Waiting: starts watching for the window to come free.
    void waitForWindow();
    // Whether this reporter may show its window now (also when it could not queue).
    bool holdsWindow() const { return mPlace == Place::Window || mPlace == Place::Unqueued; }

Q_SIGNALS:
    // This reporter now holds the window; its waiting place is given up.
    void windowTurn();

private:
    Place take(const QString &programName);
    int tryPlace(int place) const;
    void tryWindow();
    void release(int &descriptor);

    Place mPlace = Place::Unqueued;
    QString mLockPathPrefix;
    int mWindowLock = -1;
    int mWaitingLock = -1;
    QTimer *mRetry = nullptr;
};
