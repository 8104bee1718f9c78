#include "ZBCrashSignature.h"

#include <QTest>

namespace {

// A crash log as the client library writes it, around the crashed thread's frame lines.
QString crashLog(const QString &signal, const QStringList &frames, const QString &buildId = QStringLiteral("0fa28d0c"))
{
    return QStringLiteral("Process:         host [4242]\nPath:            /opt/host/bin/host\n"
                          "Crashed Thread:  4242\n\nSignal:          ")
        + signal
        + QStringLiteral("\nSignal Code:     SEGV_MAPERR (1), address not mapped to object\n\nThread 4242 Crashed:\n")
        + frames.join(QLatin1Char('\n'))
        + QStringLiteral("\n\nThread 4242 Registers:\n    rax 0000000000000000\n\nBinary Images:\n"
                         "55d80b371000-55d80b373000 r-xp 00002000 ")
        + buildId + QStringLiteral(" /opt/host/bin/host\n");
}

const QString kSegv = QStringLiteral("SIGSEGV (11), Segmentation fault");

} // namespace

// Crash groups as the host maker sees them: which logs share a signature and which do not.
class TestCrashSignature : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void signatureOfLog_data();
    void signatureOfLog();
    void sameCrashOfTwoBuildsSharesItsGroup();
};

void TestCrashSignature::signatureOfLog_data()
{
    QTest::addColumn<QString>("log");
    QTest::addColumn<QString>("signature");

    QTest::newRow("named frames, offsets in the function left out") << crashLog(kSegv,
        { QStringLiteral("#0   0x000055d80b371236 parseHeader + 6 (host + 0x2236)"),
            QStringLiteral("#1   0x000055d80b37150c main + 636 (host + 0x250c)") })
                                                                    << QStringLiteral("SIGSEGV | parseHeader | main");
    QTest::newRow("mangled names by their function, without argument list")
        << crashLog(kSegv,
               { QStringLiteral("#0   0x000055d80b371236 _ZNK6Parser5parseERK7QStringi + 6 (host + 0x2236)"),
                   QStringLiteral("#1   0x000055d80b37150c _ZZ4mainENKUlvE_clEv + 12 (host + 0x250c)") })
        << QStringLiteral("SIGSEGV | Parser::parse | main::{lambda()#1}::operator()");
    QTest::newRow("unnamed frames by module and offset")
        << crashLog(QStringLiteral("SIGABRT (6), Aborted"),
               { QStringLiteral("#0   0x00007f1980ca8eec (libc.so.6 + 0x8aeec)"),
                   QStringLiteral("#1   0x00007f1980c44472 abort + 211 (libc.so.6 + 0x26472)"),
                   QStringLiteral("#2   0x0000000000001000 ???") })
        << QStringLiteral("SIGABRT | libc.so.6 + 0x8aeec | abort | ???");
    QTest::newRow("symbolized: innermost function, argument list and source location left out")
        << crashLog(kSegv,
               { QStringLiteral("#0   0x000055d80b371236 Parser::parse(QString const&, int) const (host + 0x2236) at "
                                "/src/parser.cpp:12"),
                   QStringLiteral("                      inlined into Document::load() at /src/document.cpp:40"),
                   QStringLiteral("#1   0x000055d80b37150c (anonymous namespace)::run(int) (host + 0x250c) at "
                                  "/src/main.cpp:7"),
                   QStringLiteral("#2   0x000055d80b37160c process [clone .cold] (host + 0x260c)") })
        << QStringLiteral("SIGSEGV | Parser::parse | (anonymous namespace)::run | process");
    QTest::newRow("the crash handler's frames left out") << crashLog(kSegv,
        { QStringLiteral("#0   0x00007f1981105a00 handleSignal + 20 (libcrash-reporter-client.so.0.1.0 + "
                         "0xa00)"),
            QStringLiteral("#1   0x000055d80b371236 parseHeader + 6 (host + 0x2236)") })
                                                         << QStringLiteral("SIGSEGV | parseHeader");
    QStringList deepStack;
    for (int frame = 0; frame < 8; ++frame)
        deepStack
            << QStringLiteral("#%1   0x000055d80b37%2 level%1 + 4 (host + 0x2%2)").arg(frame).arg(frame * 100 + 100);
    QTest::newRow("top five frames") << crashLog(kSegv, deepStack)
                                     << QStringLiteral("SIGSEGV | level0 | level1 | level2 | level3 | level4");
    QTest::newRow("no crashed thread") << QStringLiteral("Process: host [1]\nSignal:          SIGBUS (7), Bus error\n")
                                       << QStringLiteral("SIGBUS | no crashed thread in the log");
    QTest::newRow("crashed thread without frames")
        << crashLog(kSegv, {}) << QStringLiteral("SIGSEGV | no crashed thread in the log");
    QTest::newRow("empty log") << QString() << QStringLiteral("unknown signal | no crashed thread in the log");
    QTest::newRow("not a crash log") << QStringLiteral("\x01\x02 garbage\nThread x Crashed:\n#0 nothing")
                                     << QStringLiteral("unknown signal | no crashed thread in the log");
}

void TestCrashSignature::signatureOfLog()
{
    QFETCH(QString, log);
    QFETCH(QString, signature);
    QCOMPARE(ZBCrashSignature(log).text(), signature);
}

void TestCrashSignature::sameCrashOfTwoBuildsSharesItsGroup()
{
    const ZBCrashSignature first(crashLog(kSegv,
        { QStringLiteral("#0   0x000055d80b371236 _Z11parseHeaderPKc + 6 (host + 0x2236)"),
            QStringLiteral("#1   0x000055d80b37150c (libz.so.1 + 0x250c)") },
        QStringLiteral("0fa28d0c")));
    const ZBCrashSignature otherBuild(crashLog(kSegv,
        { QStringLiteral("#0   0x00005611aa0012f0 _Z11parseHeaderPKc + 18 (host + 0x22f0)"),
            QStringLiteral("#1   0x00007f00aa12250c (libz.so.1 + 0x250c)") },
        QStringLiteral("9c1d44ee")));
    // Another fault in the same function on the same path: the same group, by the rule of function names.
    const ZBCrashSignature otherLine(crashLog(kSegv,
        { QStringLiteral("#0   0x000055d80b371400 _Z11parseHeaderPKc + 470 (host + 0x2400)"),
            QStringLiteral("#1   0x000055d80b37150c (libz.so.1 + 0x250c)") }));
    const ZBCrashSignature otherSignal(crashLog(QStringLiteral("SIGFPE (8), Floating-point exception"),
        { QStringLiteral("#0   0x000055d80b371236 _Z11parseHeaderPKc + 6 (host + 0x2236)"),
            QStringLiteral("#1   0x000055d80b37150c (libz.so.1 + 0x250c)") }));

    QCOMPARE(first.text(), QStringLiteral("SIGSEGV | parseHeader | libz.so.1 + 0x250c"));
    QCOMPARE(otherBuild.groupId(), first.groupId());
    QCOMPARE(otherLine.groupId(), first.groupId());
    QVERIFY(otherSignal.groupId() != first.groupId());
    QCOMPARE(first.groupId().size(), 16);
}

QTEST_GUILESS_MAIN(TestCrashSignature)
#include "tst_crashsignature.moc"
