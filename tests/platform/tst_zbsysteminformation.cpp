/*
 * Tests ZBSystemInformation against files and folders the test creates. It covers os-release
 * parsing and caching, the machine model name from DMI or device-tree files, physical memory
 * against /proc/meminfo, and the creation of private temporary files. The constructor takes two
 * path lists, os-release candidates in order of preference and then the model files, so each case
 * points the class at its own copies. The temporaryFilename overload taking a folder and a name
 * generator lets tests force name clashes and open failures, whose log lines are read from
 * standard error.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include "StderrCapture.h"
#include "ZBSystemInformation.h"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

// Truncates, so a later call on the same path replaces the contents, and succeeds only if every
// byte was written.
bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) == contents.size();
}

// The running kernel's release string, which the tests expect as the build version when os-release
// has no usable BUILD_ID.
QString kernelRelease()
{
    struct utsname names = {};
    ::uname(&names);
    return QString::fromUtf8(names.release);
}

} // namespace

// The machine description, read from files the test writes, and temporary
// files created in folders the test owns.
class TestZBSystemInformation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void versionDictionary_data();
    void versionDictionary();
    void versionDictionaryIsReadOnceButRetriedAfterFailure();
    void machineModelName_data();
    void machineModelName();
    void physicalMemoryMatchesKernelTotal();
    void temporaryFilenamesAreNewPrivateAndDistinct_data();
    void temporaryFilenamesAreNewPrivateAndDistinct();
    void temporaryFilenameTriesAgainOnNameClash_data();
    void temporaryFilenameTriesAgainOnNameClash();
    void temporaryFilenameLogsOtherFailures_data();
    void temporaryFilenameLogsOtherFailures();

private:
    // One folder for the whole test; versionDictionary rewrites the same os-release file in it for
    // each row.
    QTemporaryDir m_folder;
};

void TestZBSystemInformation::initTestCase()
{
    // Every case that writes into m_folder needs it to exist.
    QVERIFY(m_folder.isValid());
}

void TestZBSystemInformation::versionDictionary_data()
{
    QTest::addColumn<QByteArray>("osRelease");
    QTest::addColumn<QString>("productVersion");
    QTest::addColumn<QString>("productBuildVersion");
    QTest::addColumn<QString>("name");

    // No BUILD_ID, so the build version is the kernel release; NAME is read without its double
    // quotes.
    QTest::newRow("release without build id takes the kernel's")
        << QByteArray("PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n")
        << QStringLiteral("12") << kernelRelease() << QStringLiteral("Debian GNU/Linux");
    QTest::newRow("build id, single quotes, comments and blank lines")
        << QByteArray("# generated\n\nNAME='Fedora Linux'\nVERSION_ID=40\nBUILD_ID=20240423.n.0\n")
        << QStringLiteral("40") << QStringLiteral("20240423.n.0") << QStringLiteral("Fedora Linux");
    // Backslash escapes inside double quotes are removed, and a line without '=' or with an empty
    // key is skipped. The carriage return after VERSION_ID's closing quote stays out of the value,
    // and an empty BUILD_ID falls back to the kernel release.
    QTest::newRow("escapes inside double quotes, broken lines ignored")
        << QByteArray("NAME=\"Zed \\\"Ö\\\" \\$OS\"\nnot an assignment\n=12\nVERSION_ID=\"1.0\"\r\nBUILD_ID=\"\"\n")
        << QStringLiteral("1.0") << kernelRelease() << QStringLiteral("Zed \"Ö\" $OS");
    // Without VERSION_ID the version is null, which the isNull comparison below checks, not merely
    // empty.
    QTest::newRow("rolling release without version")
        << QByteArray("NAME=\"Arch Linux\"\nBUILD_ID=rolling\n") << QString() << QStringLiteral("rolling")
        << QStringLiteral("Arch Linux");
}

void TestZBSystemInformation::versionDictionary()
{
    QFETCH(QByteArray, osRelease);
    QFETCH(QString, productVersion);
    QFETCH(QString, productBuildVersion);
    QFETCH(QString, name);

    const QString path = m_folder.filePath(QStringLiteral("os-release"));
    QVERIFY(writeFile(path, osRelease));
    // One os-release candidate and no model files.
    ZBSystemInformation information({ { path }, {} });
    QCOMPARE(information.systemProductVersion(), productVersion);
    // QCOMPARE treats a null QString and an empty one as equal, so nullness is compared
    // separately.
    QCOMPARE(information.systemProductVersion().isNull(), productVersion.isNull());
    QCOMPARE(information.systemProductBuildVersion(), productBuildVersion);
    const std::optional<QVariantMap> dictionary = information.systemVersionDictionary();
    QVERIFY(dictionary);
    QCOMPARE(dictionary->value(QStringLiteral("NAME")).toString(), name);
}

void TestZBSystemInformation::versionDictionaryIsReadOnceButRetriedAfterFailure()
{
    const QString preferred = m_folder.filePath(QStringLiteral("etc-os-release"));
    const QString fallback = m_folder.filePath(QStringLiteral("usr-lib-os-release"));
    ZBSystemInformation information({ { preferred, fallback }, {} });

    // Neither candidate exists yet, so the dictionary is absent and both versions are null.
    QVERIFY(!information.systemVersionDictionary());
    QVERIFY(information.systemProductVersion().isNull());
    QVERIFY(information.systemProductBuildVersion().isNull());

    // After a failed read the next call reads again and now finds the fallback.
    QVERIFY(writeFile(fallback, "VERSION_ID=7\n"));
    QCOMPARE(information.systemProductVersion(), QStringLiteral("7"));

    // Once a read has succeeded its result is kept: a new preferred file and a removed fallback
    // change nothing.
    QVERIFY(writeFile(preferred, "VERSION_ID=8\n"));
    QVERIFY(QFile::remove(fallback));
    QCOMPARE(information.systemProductVersion(), QStringLiteral("7"));
    QCOMPARE(
        information.systemVersionDictionary()->value(QStringLiteral("VERSION_ID")).toString(), QStringLiteral("7"));

    // A new reader sees the preferred file first.
    ZBSystemInformation fresh({ { preferred, fallback }, {} });
    QCOMPARE(fresh.systemProductVersion(), QStringLiteral("8"));
}

void TestZBSystemInformation::machineModelName_data()
{
    QTest::addColumn<QByteArray>("productName"); // null: no such file
    QTest::addColumn<QByteArray>("deviceTreeModel"); // null: no such file
    QTest::addColumn<QString>("expected");

    // Device-tree model strings end in a NUL, given here by explicit length; DMI is used when it
    // has a name.
    QTest::newRow("DMI product name") << QByteArray("ThinkPad X1 Carbon Gen 11\n") << QByteArray("Board\0", 6)
                                      << QStringLiteral("ThinkPad X1 Carbon Gen 11");
    QTest::newRow("device tree when DMI is missing")
        << QByteArray() << QByteArray("Raspberry Pi 4 Model B Rev 1.4\0", 31)
        << QStringLiteral("Raspberry Pi 4 Model B Rev 1.4");
    // A DMI name of only whitespace counts as missing, and the device-tree text with its NUL still
    // yields the expected name.
    QTest::newRow("device tree when DMI is blank")
        << QByteArray(" \n") << QByteArray("Pine64 \xc3\x9c\0", 10) << QStringLiteral("Pine64 Ü");
    QTest::newRow("neither, as in a virtual machine") << QByteArray() << QByteArray() << QString();
    // A DMI name that is not valid UTF-8 is not used, and with no device tree the result is empty.
    QTest::newRow("invalid UTF-8 reads as no name") << QByteArray("Box \xff\n") << QByteArray() << QString();
}

void TestZBSystemInformation::machineModelName()
{
    QFETCH(QByteArray, productName);
    QFETCH(QByteArray, deviceTreeModel);
    QFETCH(QString, expected);

    QTemporaryDir sys;
    const QString dmi = sys.filePath(QStringLiteral("product_name"));
    const QString deviceTree = sys.filePath(QStringLiteral("model"));
    if (!productName.isNull())
        QVERIFY(writeFile(dmi, productName));
    if (!deviceTreeModel.isNull())
        QVERIFY(writeFile(deviceTree, deviceTreeModel));

    // No os-release paths; the DMI file is tried before the device tree.
    const ZBSystemInformation information({ {}, { dmi, deviceTree } });
    StderrCapture errors;
    const QString name = information.machineModelName();
    const QString log = errors.text();
    QCOMPARE(name, expected);
    // The result is empty rather than null even when no name is found.
    QVERIFY(!name.isNull());
    // A missing name is logged with both paths that were tried; a found name logs nothing.
    if (expected.isEmpty())
        QVERIFY2(log.contains(QStringLiteral("No machine model name in %1, %2").arg(dmi, deviceTree)), qPrintable(log));
    else
        QVERIFY2(log.isEmpty(), qPrintable(log));
}

void TestZBSystemInformation::physicalMemoryMatchesKernelTotal()
{
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    QVERIFY(meminfo.open(QIODevice::ReadOnly));
    // MultilineOption lets ^ and $ match at each line of the file.
    static const QRegularExpression total(
        QStringLiteral("^MemTotal:\\s+(\\d+) kB$"), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = total.match(QString::fromLatin1(meminfo.readAll()));
    QVERIFY(match.hasMatch());
    const quint64 kilobytes = match.captured(1).toULongLong();
    QVERIFY(kilobytes > 0);
    // Must equal MemTotal divided by 1024 with integer division: for example 16318524 kB gives
    // 15936 MB.
    QCOMPARE(ZBSystemInformation::machinePhysicalMemoryInMegabytes(), kilobytes / 1024);
}

void TestZBSystemInformation::temporaryFilenamesAreNewPrivateAndDistinct_data()
{
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("expectedMode");
    // The mode is 0700 under both 022 and 077, so the file asks for owner-only bits. Under 0177
    // the umask removes the owner's execute bit: 0700 & ~0177 is 0600.
    QTest::newRow("umask 022") << 022 << 0700;
    QTest::newRow("umask 077") << 077 << 0700;
    QTest::newRow("umask 0177 takes the owner's execute bit") << 0177 << 0600;
}

void TestZBSystemInformation::temporaryFilenamesAreNewPrivateAndDistinct()
{
    QFETCH(int, mask);
    QFETCH(int, expectedMode);

    QTemporaryDir temporaryFolder;
    // TMPDIR and the umask are process-wide, so both are restored straight after the two calls,
    // before any check can leave early.
    const QByteArray savedTmpdir = qgetenv("TMPDIR");
    qputenv("TMPDIR", temporaryFolder.path().toUtf8());
    const mode_t savedMask = ::umask(mode_t(mask));
    const QString first = ZBSystemInformation::temporaryFilename();
    const QString second = ZBSystemInformation::temporaryFilename();
    ::umask(savedMask);
    qputenv("TMPDIR", savedTmpdir);

    // Six letters or digits stand where the template's XXXXXX was.
    static const QRegularExpression name(QStringLiteral("^ZBCrashReporter-[A-Za-z0-9]{6}$"));
    QVERIFY(first != second);
    for (const QString &path : { first, second }) {
        const QFileInfo info(path);
        QCOMPARE(info.absolutePath(), QFileInfo(temporaryFolder.path()).absoluteFilePath());
        QVERIFY2(name.match(info.fileName()).hasMatch(), qPrintable(path));
        QVERIFY(info.isFile());
        // Each file exists and is empty: the name is reserved by creating the file.
        QCOMPARE(info.size(), 0);
        struct stat status = {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
        // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
        QCOMPARE(int(status.st_mode & 07777), expectedMode);
    }
}

void TestZBSystemInformation::temporaryFilenameTriesAgainOnNameClash_data()
{
    QTest::addColumn<QStringList>("names"); // handed out in turn, the last one for ever
    QTest::addColumn<QString>("expected"); // empty: no file
    QTest::newRow("first two names taken") << QStringList { QStringLiteral("ZBCrashReporter-taken1"),
        QStringLiteral("ZBCrashReporter-taken2"), QStringLiteral("ZBCrashReporter-free01") }
                                           << QStringLiteral("ZBCrashReporter-free01");
    // With one taken name handed out for ever, the search must give up rather than loop.
    QTest::newRow("every name taken") << QStringList { QStringLiteral("ZBCrashReporter-taken1") } << QString();
}

void TestZBSystemInformation::temporaryFilenameTriesAgainOnNameClash()
{
    QFETCH(QStringList, names);
    QFETCH(QString, expected);

    QTemporaryDir folder;
    // Both taken names exist before the call, so opening them exclusively fails with EEXIST.
    for (const QString &taken : { QStringLiteral("ZBCrashReporter-taken1"), QStringLiteral("ZBCrashReporter-taken2") })
        QVERIFY(writeFile(folder.filePath(taken), "keep me"));
    qsizetype handedOut = 0;
    QStringList templates;
    // Records every template it receives and returns the next name; std::min keeps returning the
    // last name once the list runs out, and handedOut counts the calls.
    const auto nextName = [&](const QString &pathTemplate) {
        templates.append(pathTemplate);
        return folder.filePath(names.at(std::min(handedOut++, names.size() - 1)));
    };

    StderrCapture errors;
    const QString path = ZBSystemInformation::temporaryFilename(folder.path(), nextName);
    const QString log = errors.text();

    // The first template is the given folder plus ZBCrashReporter-XXXXXX.
    QCOMPARE(templates.first(), folder.filePath(QStringLiteral("ZBCrashReporter-XXXXXX")));
    if (expected.isEmpty()) {
        QVERIFY(path.isNull());
        // On giving up, the path returned is null and the last failed open is logged with its path
        // and EEXIST.
        QVERIFY2(
            log.contains(QStringLiteral("open() for %1 returned %2\n").arg(folder.filePath(names.last())).arg(EEXIST)),
            qPrintable(log));
    } else {
        QCOMPARE(path, folder.filePath(expected));
        // Exactly three names were requested: two clashes and then the free one.
        QCOMPARE(handedOut, names.size());
        QCOMPARE(QFileInfo(path).size(), 0);
        QVERIFY2(log.isEmpty(), qPrintable(log));
    }
    // A name that was taken keeps its file untouched.
    QFile kept(folder.filePath(QStringLiteral("ZBCrashReporter-taken1")));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("keep me"));
}

void TestZBSystemInformation::temporaryFilenameLogsOtherFailures_data()
{
    QTest::addColumn<QString>("folder"); // relative to the test's folder
    QTest::addColumn<int>("error");
    QTest::newRow("missing folder") << QStringLiteral("missing") << ENOENT;
    QTest::newRow("a file in place of the folder") << QStringLiteral("plain-file") << ENOTDIR;
    QTest::newRow("folder without write permission") << QStringLiteral("read-only") << EACCES;
}

void TestZBSystemInformation::temporaryFilenameLogsOtherFailures()
{
    QFETCH(QString, folder);
    QFETCH(int, error);

    QTemporaryDir base;
    const QString path = base.filePath(folder);
    QVERIFY(writeFile(base.filePath(QStringLiteral("plain-file")), "x"));
    QVERIFY(QDir(base.path()).mkdir(QStringLiteral("read-only")));
    QVERIFY(QFile::setPermissions(base.filePath(QStringLiteral("read-only")), QFile::ReadOwner | QFile::ExeOwner));
    // Root can write whatever the mode bits say, so the EACCES row cannot make the open fail
    // there.
    if (error == EACCES && ::access(QFile::encodeName(path).constData(), W_OK) == 0)
        QSKIP("Permission bits do not bind this user (root)");

    // A fixed suffix makes the attempted path known in advance for the log check.
    const auto fixedName = [](const QString &pathTemplate) {
        return QString(pathTemplate).replace(QStringLiteral("XXXXXX"), QStringLiteral("abc123"));
    };
    StderrCapture errors;
    const QString created = ZBSystemInformation::temporaryFilename(path, fixedName);
    const QString log = errors.text();

    QVERIFY(created.isNull());
    // The returned path is null, and the log ends with the attempted path and the row's errno:
    // ENOENT, ENOTDIR or EACCES.
    QVERIFY2(log.endsWith(QStringLiteral(" open() for %1/ZBCrashReporter-abc123 returned %2\n").arg(path).arg(error)),
        qPrintable(log));
    // No file may have been left in the read-only folder.
    QCOMPARE(QDir(base.filePath(QStringLiteral("read-only"))).entryList(QDir::Files).size(), 0);
}

QTEST_GUILESS_MAIN(TestZBSystemInformation)
#include "tst_zbsysteminformation.moc"
