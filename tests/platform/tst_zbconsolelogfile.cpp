#include "StderrCapture.h"
#include "ZBConsoleLogFile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qsizetype kCap = ZBConsoleLogFile::kMaximumLength;

void writeFile(const QString &path, const QByteArray &bytes)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Lines that tell their own position, so that a cut at the wrong place shows.
QByteArray numberedLines(qsizetype length)
{
    QByteArray bytes;
    for (int number = 0; bytes.size() < length; ++number)
        bytes += "console line " + QByteArray::number(number) + '\n';
    return bytes.left(length);
}

// The login name as the system's own tool tells it.
QString loginName()
{
    QProcess id;
    id.start(QStringLiteral("id"), { QStringLiteral("-un") });
    if (!id.waitForFinished())
        return {};
    return QString::fromLocal8Bit(id.readAllStandardOutput()).trimmed();
}

} // namespace

class TestZBConsoleLogFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void chosenPath_data();
    void chosenPath();
    void text_data();
    void text();
    void whatIsNotAPlainFile_data();
    void whatIsNotAPlainFile();
    void contentsFollowLinks();
    void refusesWhatAnotherUserCouldHavePlanted_data();
    void refusesWhatAnotherUserCouldHavePlanted();

private:
    QString byUserId() const
    {
        return m_library->filePath(QStringLiteral("Logs/Console/%1/console.log").arg(getuid()));
    }
    QString byLoginName() const
    {
        return m_library->filePath(QStringLiteral("Logs/Console/%1/console.log").arg(loginName()));
    }

    std::optional<QTemporaryDir> m_library;
};

void TestZBConsoleLogFile::init()
{
    m_library.emplace();
    QVERIFY(m_library->isValid());
    qputenv("ZB_LOCAL_LIBRARY_DIR", m_library->path().toUtf8());
}

void TestZBConsoleLogFile::cleanup()
{
    qunsetenv("ZB_LOCAL_LIBRARY_DIR");
}

void TestZBConsoleLogFile::chosenPath_data()
{
    QTest::addColumn<bool>("userIdFile");
    QTest::addColumn<bool>("userIdLinkDangles");
    QTest::addColumn<bool>("loginNameFile");
    QTest::addColumn<QString>("expected");
    QTest::newRow("both") << true << false << true << QStringLiteral("uid");
    QTest::newRow("login name only") << false << false << true << QStringLiteral("login");
    QTest::newRow("user id link dangles") << false << true << true << QStringLiteral("login");
    QTest::newRow("neither") << false << false << false << QStringLiteral("/var/tmp/console.log");
}

void TestZBConsoleLogFile::chosenPath()
{
    QFETCH(bool, userIdFile);
    QFETCH(bool, userIdLinkDangles);
    QFETCH(bool, loginNameFile);
    QFETCH(QString, expected);
    QVERIFY(!loginName().isEmpty());
    if (userIdFile)
        writeFile(byUserId(), "by user id\n");
    if (userIdLinkDangles) {
        QVERIFY(QDir().mkpath(QFileInfo(byUserId()).path()));
        QVERIFY(QFile::link(m_library->filePath(QStringLiteral("gone.log")), byUserId()));
    }
    if (loginNameFile)
        writeFile(byLoginName(), "by login name\n");
    const QString path = expected == QLatin1String("uid") ? byUserId()
        : expected == QLatin1String("login")              ? byLoginName()
                                                          : expected;
    QCOMPARE(ZBConsoleLogFile::chosenPath(), path);
}

void TestZBConsoleLogFile::text_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<std::optional<QString>>("expected");

    const QByteArray small = "12:00:01 Editor[42]: opened\n12:00:02 Editor[42]: saved\n";
    QTest::newRow("small") << small << std::optional(QString::fromUtf8(small));
    QTest::newRow("empty") << QByteArray() << std::optional(QString());
    const QByteArray atCap = numberedLines(kCap);
    QTest::newRow("exactly the cap") << atCap << std::optional(QString::fromUtf8(atCap));
    const QByteArray large = numberedLines(600000);
    QTest::newRow("600,000 characters: the oldest part") << large << std::optional(QString::fromUtf8(large.left(kCap)));

    // Three-byte characters whose sequences straddle every boundary of the pieces the file is read in.
    const QByteArray wide = QString(300000, QChar(0x2713)).toUtf8();
    QTest::newRow("multi-byte characters") << wide << std::optional(QString(300000, QChar(0x2713)));
    // A character outside the basic plane is two UTF-16 code units; the cap falls between them.
    const QByteArray straddling = numberedLines(kCap - 1) + QString::fromUcs4(U"😀").toUtf8() + "tail\n";
    QTest::newRow("cap inside a surrogate pair")
        << straddling << std::optional(QString::fromUtf8(numberedLines(kCap - 1)));

    const std::optional<QString> nothing;
    QTest::newRow("not UTF-8") << QByteArray("caf\xe9 au lait\n") << nothing;
    QTest::newRow("not UTF-8 far beyond the cap") << numberedLines(3 * kCap) + "\xff\n" << nothing;
    QTest::newRow("cut inside the last character") << QByteArray("ends in \xe2\x9c") << nothing;
    QTest::newRow("overlong encoding") << QByteArray("slash \xc0\xaf\n") << nothing;
}

void TestZBConsoleLogFile::text()
{
    QFETCH(QByteArray, bytes);
    QFETCH(std::optional<QString>, expected);
    const QString path = m_library->filePath(QStringLiteral("console.log"));
    writeFile(path, bytes);
    const std::optional<QString> text = ZBConsoleLogFile::contentsOfFile(path);
    QCOMPARE(text.has_value(), expected.has_value());
    if (text) {
        QCOMPARE(text->size(), expected->size());
        QCOMPARE(*text, *expected);
    }
}

void TestZBConsoleLogFile::whatIsNotAPlainFile_data()
{
    QTest::addColumn<QString>("target");
    QTest::newRow("missing file") << QString();
    QTest::newRow("dangling link") << QStringLiteral("gone.log");
    QTest::newRow("link to a directory") << QStringLiteral(".");
    // Endless: reading it whole would never finish.
    QTest::newRow("link to a device") << QStringLiteral("/dev/zero");
    QTest::newRow("link to a pipe") << QStringLiteral("fifo");
}

void TestZBConsoleLogFile::whatIsNotAPlainFile()
{
    QFETCH(QString, target);
    const QString path = m_library->filePath(QStringLiteral("console.log"));
    QVERIFY(mkfifo(QFile::encodeName(m_library->filePath(QStringLiteral("fifo"))).constData(), 0600) == 0);
    if (!target.isEmpty())
        QVERIFY(QFile::link(QDir(m_library->path()).absoluteFilePath(target), path));
    QCOMPARE(ZBConsoleLogFile::contentsOfFile(path), std::nullopt);
}

void TestZBConsoleLogFile::contentsFollowLinks()
{
    // The per-user file is a link into another folder, through a linked folder.
    const QString target = m_library->filePath(QStringLiteral("elsewhere/real/console.log"));
    writeFile(target, "from the link's target\n");
    QVERIFY(QFile::link(
        m_library->filePath(QStringLiteral("elsewhere/real")), m_library->filePath(QStringLiteral("elsewhere/alias"))));
    QVERIFY(QDir().mkpath(QFileInfo(byUserId()).path()));
    QVERIFY(QFile::link(m_library->filePath(QStringLiteral("elsewhere/alias/console.log")), byUserId()));
    QCOMPARE(ZBConsoleLogFile::contents(), QStringLiteral("from the link's target\n"));
}

void TestZBConsoleLogFile::refusesWhatAnotherUserCouldHavePlanted_data()
{
    QTest::addColumn<QString>("planted");
    QTest::addColumn<QString>("expectedLine"); // empty: the file is read
    QTest::newRow("a link to the user's private key") << QStringLiteral("link")
                                                      << QStringLiteral("it is a symbolic link in a folder that other "
                                                                        "users can write");
    QTest::newRow("a file of another user")
        << QStringLiteral("foreign") << QStringLiteral("it is not a regular file owned by the user or root");
    QTest::newRow("the user's own file") << QStringLiteral("own") << QString();
}

// /var/tmp/console.log lies in a folder every user can write (sticky, 1777):
// another user may plant a link there to the victim's private files, or a file
// of invented lines. Neither is read, even where the kernel's protection of
// links (fs.protected_symlinks) is off; the refusal is logged once.
void TestZBConsoleLogFile::refusesWhatAnotherUserCouldHavePlanted()
{
    QFETCH(QString, planted);
    QFETCH(QString, expectedLine);
    if (planted == QLatin1String("foreign") && getuid() != 0)
        QSKIP("Making a file another user owns needs root; this suite runs as an ordinary user");
    const QString shared = m_library->filePath(QStringLiteral("var-tmp"));
    QVERIFY(QDir().mkpath(shared));
    QVERIFY(chmod(QFile::encodeName(shared).constData(), 01777) == 0);
    const QString path = shared + QStringLiteral("/console.log");
    if (planted == QLatin1String("link")) {
        const QString key = m_library->filePath(QStringLiteral("home/.ssh/id_rsa"));
        writeFile(key, "-----BEGIN OPENSSH PRIVATE KEY-----\n");
        QVERIFY(QFile::link(key, path));
    } else {
        writeFile(path, "12:00:00 Editor[42]: all is well\n");
        if (planted == QLatin1String("foreign"))
            QCOMPARE(chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    }
    StderrCapture log;
    const std::optional<QString> first = ZBConsoleLogFile::contentsOfFile(path);
    const std::optional<QString> second = ZBConsoleLogFile::contentsOfFile(path);
    if (expectedLine.isEmpty()) {
        QCOMPARE(first, QStringLiteral("12:00:00 Editor[42]: all is well\n"));
        QVERIFY(!log.text().contains(QLatin1String("Not reading")));
        return;
    }
    QCOMPARE(first, std::nullopt);
    QCOMPARE(second, std::nullopt);
    QCOMPARE(log.count(QStringLiteral("Not reading %1: %2\n").arg(path, expectedLine)), 1);
}

QTEST_GUILESS_MAIN(TestZBConsoleLogFile)
#include "tst_zbconsolelogfile.moc"
