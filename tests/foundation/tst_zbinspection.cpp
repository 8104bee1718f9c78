#include "CorvaneExtras.h"
#include "ZBInspection.h"
#include "ZBNotificationCenter.h"

#include <QTest>

class TestZBInspection : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void stringIsEmpty_data();
    void stringIsEmpty();
    void containsSubstring_data();
    void containsSubstring();
    void sendNotificationReachesObserversBeforeReturning();
};

void TestZBInspection::stringIsEmpty_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("empty");
    QTest::newRow("null") << QString() << true;
    QTest::newRow("empty") << QStringLiteral("") << true;
    QTest::newRow("space") << QStringLiteral(" ") << false;
    QTest::newRow("line feed") << QStringLiteral("\n") << false;
    QTest::newRow("letter") << QStringLiteral("a") << false;
}

void TestZBInspection::stringIsEmpty()
{
    QFETCH(QString, text);
    QFETCH(bool, empty);
    QCOMPARE(ZBInspection::zbStringIsEmpty(text), empty);
}

void TestZBInspection::containsSubstring_data()
{
    QTest::addColumn<QString>("haystack");
    QTest::addColumn<QString>("needle");
    QTest::addColumn<bool>("contains");
    QTest::newRow("inside") << QStringLiteral("a//b") << QStringLiteral("//") << true;
    QTest::newRow("absent") << QStringLiteral("a/b") << QStringLiteral("//") << false;
    QTest::newRow("whole text") << QStringLiteral("ab") << QStringLiteral("ab") << true;
    QTest::newRow("longer needle") << QStringLiteral("ab") << QStringLiteral("abc") << false;
    QTest::newRow("empty needle") << QStringLiteral("ab") << QStringLiteral("") << false;
    QTest::newRow("case-sensitive") << QStringLiteral("ABC") << QStringLiteral("b") << false;
}

void TestZBInspection::containsSubstring()
{
    QFETCH(QString, haystack);
    QFETCH(QString, needle);
    QFETCH(bool, contains);
    QCOMPARE(ZBInspection::zbContainsSubstring(haystack, needle), contains);
}

void TestZBInspection::sendNotificationReachesObserversBeforeReturning()
{
    QObject sender;
    int calls = 0;
    QObject *receivedSender = nullptr;
    const QMetaObject::Connection connection = connect(
        ZBNotificationCenter::defaultCenter(), &ZBNotificationCenter::notificationPosted, this,
        [&](const QString &name, QObject *object) {
            if (name == QLatin1String("kTestNotification")) {
                ++calls;
                receivedSender = object;
            }
        },
        Qt::DirectConnection);
    CorvaneExtras::sendNotification(&sender, QStringLiteral("kTestNotification"));
    CorvaneExtras::sendNotification(&sender, QStringLiteral("kOtherNotification"));
    disconnect(connection);
    QCOMPARE(calls, 1);
    QCOMPARE(receivedSender, &sender);
}

QTEST_GUILESS_MAIN(TestZBInspection)
#include "tst_zbinspection.moc"
