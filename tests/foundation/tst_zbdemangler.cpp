/*
 * Data-driven Qt tests pin down two behaviours of ZBDemangler: demangled turns one symbol name
 * into readable C++ or gives it back unchanged, and withDemangledFrames rewrites symbol names only
 * inside the frame lines of a crash log, leaving the rest of each line and its line ending as they
 * were. Each _data method fills a table, and QTest runs the matching slot once per row, fetching
 * the columns by name.
 */
#include <QTest>

#include "ZBDemangler.h"

// Names from crash logs, symbol tables and debug information, as the reporter and the symbolizer show them.
class TestZBDemangler : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void demangled_data();
    void demangled();
    void withDemangledFrames_data();
    void withDemangledFrames();
};

void TestZBDemangler::demangled_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("expected");
    // A mangled name with the _Z prefix becomes the qualified method name followed by its
    // parameter list.
    QTest::newRow("method") << QByteArray("_ZN6Editor4saveERK7QString")
                            << QStringLiteral("Editor::save(QString const&)");
    QTest::newRow("C name") << QByteArray("main") << QStringLiteral("main");
    // A bare type code would demangle to a type name.
    QTest::newRow("short C name") << QByteArray("i") << QStringLiteral("i");
    // A name that starts like a mangling but is cut short comes back verbatim, not empty and not
    // half decoded.
    QTest::newRow("broken mangling") << QByteArray("_ZN6Edit") << QStringLiteral("_ZN6Edit");
    // QString equality treats null and empty alike, so this row accepts either result for an empty
    // input.
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestZBDemangler::demangled()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, expected);
    QCOMPARE(ZBDemangler::demangled(name), expected);
}

void TestZBDemangler::withDemangledFrames_data()
{
    QTest::addColumn<QString>("log");
    QTest::addColumn<QString>("expected");
    // The row mixes LF and CRLF endings, a frame with no symbol and an unresolved one; only the
    // two symbols change, and the offsets and module parts after them stay.
    QTest::newRow("frames") << QStringLiteral("Thread 1 Crashed:\n"
                                              "#0   0x00000000000011a0 _ZN2ns5crashEv + 4 (host + 0x11a0)\n"
                                              "#1   0x00000000000011b0 _Z3runi + 9 (host + 0x11b0)\r\n"
                                              "#2   0x00000000000011c0 (libx.so + 0x11c0)\n"
                                              "#3   0x00000000000011d0 ???\n")
                            << QStringLiteral("Thread 1 Crashed:\n"
                                              "#0   0x00000000000011a0 ns::crash() + 4 (host + 0x11a0)\n"
                                              "#1   0x00000000000011b0 run(int) + 9 (host + 0x11b0)\r\n"
                                              "#2   0x00000000000011c0 (libx.so + 0x11c0)\n"
                                              "#3   0x00000000000011d0 ???\n");
    // systemd-coredump records no offset in the function.
    QTest::newRow("frames without offset") << QStringLiteral("#0   0x00000000000011a0 _ZN2ns5crashEv (host + 0x11a0)\n")
                                           << QStringLiteral("#0   0x00000000000011a0 ns::crash() (host + 0x11a0)\n");
    // Only frame lines: a path or a user's words that look mangled stay.
    QTest::newRow("other lines") << QStringLiteral("Path: _ZN2ns5crashEv + 4 (\n_Z3runi + 9 (x)")
                                 << QStringLiteral("Path: _ZN2ns5crashEv + 4 (\n_Z3runi + 9 (x)");
    // A frame whose name starts with _Z but cannot be demangled keeps that name exactly as
    // written.
    QTest::newRow("unmangleable name") << QStringLiteral("#0   0x1 _Zoops + 1 (m + 0x1)")
                                       << QStringLiteral("#0   0x1 _Zoops + 1 (m + 0x1)");
}

void TestZBDemangler::withDemangledFrames()
{
    QFETCH(QString, log);
    QFETCH(QString, expected);
    QCOMPARE(ZBDemangler::withDemangledFrames(log), expected);
}

QTEST_GUILESS_MAIN(TestZBDemangler)
#include "tst_zbdemangler.moc"
