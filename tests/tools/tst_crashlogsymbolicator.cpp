/*
 * Tests the crash-log symbolication tool end to end. initTestCase runs the stripped host once per
 * crash mode, keeps the single log each run writes in mLogs, and lays out copies of the split-off
 * debug files under mRoot, both as a build-ID tree and beside-the-binary names. Each test feeds a
 * stored log to the tool, by file or standard input, through symbolicate. It compares frame #0
 * with the source line found by its "crash line" marker, or requires the output to equal the input
 * byte for byte. The debuginfod and collector cases start real servers, stopped by scope guards,
 * and reach them only on loopback.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include "NoCoreFile.h"
#include "ZBDebugFileFinder.h"
#include "ZBDemangler.h"

#include <utility>

// A stripped host and its own library crash for real; their logs are symbolized by the real tool from the debug
// files split off at build time, laid out as a host maker keeps them or served by a real debuginfod.
class TestCrashLogSymbolicator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before every other slot, which all read mLogs and the debug folders it fills.
    void initTestCase();
    void rawLogNamesBuildsAndOffsetsOnly();
    void resolvesFramesFromDebugFolders_data();
    void resolvesFramesFromDebugFolders();
    void readsStandardInput();
    void resolvesFramesInTheLayoutMadeOfACoredump();
    void resolvesFramesThroughDebuginfod();
    void leavesFramesUntouchedWithoutTheRightDebugFile_data();
    void leavesFramesUntouchedWithoutTheRightDebugFile();
    void collectorKeepsTheReportAsReceivedAndSymbolized_data();
    void collectorKeepsTheReportAsReceivedAndSymbolized();

private:
    // Returns an empty string unless the host left exactly one log.
    QString crashLog(const QString &mode);
    // Nothing ever creates the "empty" folder, so that name stands for a folder with no debug
    // files.
    QString debugFolder(const QString &name) const { return mRoot.filePath(name); }
    bool copy(const QString &from, const QString &to) const;
    bool buildIdTree(const QString &folder) const;

    // Holds every debug folder and the debuginfod database; all of it is removed with the test
    // object.
    QTemporaryDir mRoot;
    // Raw crash logs keyed by crash mode: "named", "inlined" and "library".
    QHash<QString, QString> mLogs;
};

namespace {

constexpr int kProcessTimeoutMilliseconds = 60000;
constexpr int kServerTimeoutMilliseconds = 60000;
// The split-off debug files are named by appending ".debug" to the binaries' paths.
const QString kHostDebug = QStringLiteral(HOST_PATH ".debug");
const QString kLibraryDebug = QStringLiteral(LIBRARY_PATH ".debug");

// The line of the source whose "crash line" comment says this.
int markedLine(const QString &sourcePath, const QString &marker)
{
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly))
        return -1;
    const QStringList lines = QString::fromUtf8(source.readAll()).split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].endsWith(QStringLiteral("// crash line: ") + marker))
            return static_cast<int>(i + 1);
    }
    return -1;
}

// exitCode stays -1, with empty output, when the tool did not start, did not finish in time, or
// crashed.
struct Run
{
    int exitCode = -1;
    QString output;
    QString errors;
};

// Nothing reaches a debuginfod server but the test's own, on loopback and without a proxy; a run caches what it
// fetched in its own folder.
QProcessEnvironment loopbackOnly(const QString &debuginfodUrl = {})
{
    // Static, so every run gets its own numbered subfolder (1, 2, 3…) and never reuses files
    // another run downloaded.
    static QTemporaryDir caches;
    static int cacheCount = 0;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Removes any inherited server list and every proxy variable, in both spellings, before the
    // test adds its own.
    for (const char *name :
        { "DEBUGINFOD_URLS", "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY" })
        environment.remove(QString::fromLatin1(name));
    if (!debuginfodUrl.isEmpty())
        environment.insert(QStringLiteral("DEBUGINFOD_URLS"), debuginfodUrl);
    environment.insert(QStringLiteral("DEBUGINFOD_CACHE_PATH"), caches.filePath(QString::number(++cacheCount)));
    return environment;
}

// The default environment is built anew on each call, so each call without an explicit environment
// gets a fresh cache folder.
Run symbolicate(
    const QStringList &arguments, const QByteArray &input = {}, const QProcessEnvironment &environment = loopbackOnly())
{
    QProcess tool;
    tool.setProcessEnvironment(environment);
    tool.start(QStringLiteral(SYMBOLICATE_PATH), arguments);
    Run run;
    if (!tool.waitForStarted())
        return run;
    // Closing the write channel gives the tool end of input even when input is empty, as it is
    // when a log file is passed as an argument.
    tool.write(input);
    tool.closeWriteChannel();
    if (!tool.waitForFinished(kProcessTimeoutMilliseconds))
        return run;
    // A crash maps to -1, so it fails any QCOMPARE against 0 instead of passing as some exit code.
    run.exitCode = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    run.output = QString::fromUtf8(tool.readAllStandardOutput());
    run.errors = QString::fromUtf8(tool.readAllStandardError());
    return run;
}

QString frameZero(const QString &log)
{
    // Yields the whole first line that starts with "#0 ", or an empty string when no such line
    // exists.
    static const QRegularExpression frame(QStringLiteral(R"(^#0 .*$)"), QRegularExpression::MultilineOption);
    return frame.match(log).captured();
}

// Returns the HTTP status as text, e.g. "200". With no reply before the timeout, the missing
// status attribute converts to 0, giving "0". The spy's wait runs the event loop the request
// needs.
QByteArray httpStatusLine(quint16 port, const QString &path)
{
    QNetworkAccessManager network;
    // Without this, a proxy from the environment could intercept a request to loopback.
    network.setProxy(QNetworkProxy::NoProxy);
    QNetworkReply *reply
        = network.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path))));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    finished.wait(kServerTimeoutMilliseconds);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    return QByteArray::number(status);
}

// Binds an ephemeral loopback port and returns its number; the port is released when probe goes
// out of scope. Returns 0 if listening fails.
quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : 0;
}

} // namespace

void TestCrashLogSymbolicator::initTestCase()
{
    QVERIFY(mRoot.isValid());
    for (const QString &mode : { QStringLiteral("named"), QStringLiteral("inlined"), QStringLiteral("library") }) {
        mLogs.insert(mode, crashLog(mode));
        // " + 0x" in frame 0 proves the log exists and names the frame by module and offset only.
        QVERIFY2(frameZero(mLogs.value(mode)).contains(QLatin1String(" + 0x")), qPrintable(mLogs.value(mode)));
    }
    QVERIFY(buildIdTree(debugFolder(QStringLiteral("build-id"))));
    // The beside folder takes each binary's file name plus ".debug", the second layout the tool is
    // tested with.
    QVERIFY(QDir().mkpath(debugFolder(QStringLiteral("beside"))));
    QVERIFY(copy(kHostDebug, debugFolder(QStringLiteral("beside/symbolicated-host.debug"))));
    QVERIFY(copy(kLibraryDebug, debugFolder(QStringLiteral("beside/libsymbolicated-library.so.debug"))));
}

QString TestCrashLogSymbolicator::crashLog(const QString &mode)
{
    // The host writes its log under Logs/DiagnosticReports in the folder named by
    // ZB_USER_LIBRARY_DIR. The temporary folder is deleted on return, so the log is read before
    // that.
    QTemporaryDir library;
    QProcess host;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ZB_USER_LIBRARY_DIR"), library.path());
    host.setProcessEnvironment(environment);
    leaveNoCoreFile(host);
    host.start(QStringLiteral(HOST_PATH), { mode });
    // The exit status is ignored, since the host is meant to crash; only the log it leaves
    // matters.
    host.waitForFinished(kProcessTimeoutMilliseconds);
    const QString folder = library.filePath(QStringLiteral("Logs/DiagnosticReports"));
    const QStringList logs = QDir(folder).entryList(QDir::Files);
    if (logs.size() != 1)
        return {};
    QFile log(folder + QLatin1Char('/') + logs.first());
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

bool TestCrashLogSymbolicator::copy(const QString &from, const QString &to) const
{
    // Creates the parent folders first. QFile::copy fails if the target already exists, so each
    // target can be filled only once.
    return QDir().mkpath(QFileInfo(to).path()) && QFile::copy(from, to);
}

// The distributions' layout: ".build-id/" + the first two hex digits + "/" + the rest + ".debug".
bool TestCrashLogSymbolicator::buildIdTree(const QString &folder) const
{
    for (const QString &debugFile : { kHostDebug, kLibraryDebug }) {
        // A build ID "ab12…" becomes ".build-id/ab/12….debug" under folder. An empty ID, or any
        // failed copy, fails the whole tree.
        const QString buildId = ZBDebugFileFinder::buildIdOfFile(debugFile);
        if (buildId.isEmpty()
            || !copy(debugFile, folder + QStringLiteral("/.build-id/%1/%2.debug").arg(buildId.left(2), buildId.mid(2))))
            return false;
    }
    return true;
}

void TestCrashLogSymbolicator::rawLogNamesBuildsAndOffsetsOnly()
{
    for (const QString &log : std::as_const(mLogs)) {
        // Everything after the "Binary Images:" heading, one image per non-empty line.
        const QString images = log.section(QStringLiteral("Binary Images:\n"), 1);
        const QStringList lines = images.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY2(lines.size() >= 4, qPrintable(log));
        // Every module (the host, its library, the client, libc, the kernel's vDSO) with its build ID.
        const QRegularExpression image(QStringLiteral(R"(^[0-9a-f]+-[0-9a-f]+ r-xp [0-9a-f]+ [0-9a-f]{40} \S.*$)"));
        for (const QString &line : lines) {
            // The legacy vsyscall page is code the kernel maps, not a module.
            if (!line.endsWith(QLatin1String(" no-build-id [vsyscall]")))
                QVERIFY2(image.match(line).hasMatch(), qPrintable(line));
        }
        // The host must appear with its build ID followed by its canonical path, with symlinks
        // resolved.
        const QString hostBuildId = ZBDebugFileFinder::buildIdOfFile(QStringLiteral(HOST_PATH));
        QVERIFY(
            images.contains(hostBuildId + QLatin1Char(' ') + QFileInfo(QStringLiteral(HOST_PATH)).canonicalFilePath()));
        // The library only needs its build ID present somewhere among the images.
        QVERIFY(images.contains(ZBDebugFileFinder::buildIdOfFile(QStringLiteral(LIBRARY_PATH))));
        // No source lines: the host is stripped.
        QVERIFY2(!log.contains(QLatin1String(".cpp:")), qPrintable(log));
    }
    // In the raw log, frame 0 of the named crash is a 16-digit address with only the module name
    // and offset.
    QVERIFY2(QRegularExpression(QStringLiteral(R"(^#0 +0x[0-9a-f]{16} \(symbolicated-host \+ 0x[0-9a-f]+\)$)"))
                 .match(frameZero(mLogs.value(QStringLiteral("named"))))
                 .hasMatch(),
        qPrintable(mLogs.value(QStringLiteral("named"))));
}

void TestCrashLogSymbolicator::resolvesFramesFromDebugFolders_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("expected");

    const QString host = QStringLiteral(HOST_SOURCE);
    const QString library = QStringLiteral(LIBRARY_SOURCE);
    // Signatures contain regex metacharacters such as "(", ")" and "*", so literal text is
    // escaped.
    const auto escaped = [](const char *text) { return QRegularExpression::escape(QString::fromLatin1(text)); };
    const QString named = escaped("crashsite::crashInNamedFunction(int volatile*) (symbolicated-host + 0x")
        + QStringLiteral("[0-9a-f]+\\) at %1:%2")
              .arg(QRegularExpression::escape(host))
              .arg(markedLine(host, QStringLiteral("named")));
    // The inlined crash spans two lines: the inlined function at its own store line, then an
    // indented line naming the caller and the line of the call.
    const QString inlined = escaped("crashsite::storeThroughInlinedFunction(int volatile*) (symbolicated-host + 0x")
        + QStringLiteral("[0-9a-f]+\\) at %1:%2\n +")
              .arg(QRegularExpression::escape(host))
              .arg(markedLine(host, QStringLiteral("inlined")))
        + escaped("inlined into crashsite::crashThroughInlinedFunction(int volatile*) at ")
        + QStringLiteral("%1:%2")
              .arg(QRegularExpression::escape(host))
              .arg(markedLine(host, QStringLiteral("inlined call")));
    const QString inLibrary = escaped("crashsite::crashInLibrary(int volatile*) (libsymbolicated-library.so + 0x")
        + QStringLiteral("[0-9a-f]+\\) at %1:%2")
              .arg(QRegularExpression::escape(library))
              .arg(markedLine(library, QStringLiteral("library")));
    // Rows pair each crash mode with the debug folder layout the tool is pointed at.
    QTest::newRow("named, by build ID") << "named"
                                        << "build-id" << named;
    QTest::newRow("inlined, by build ID") << "inlined"
                                          << "build-id" << inlined;
    QTest::newRow("library, by build ID") << "library"
                                          << "build-id" << inLibrary;
    QTest::newRow("named, beside the binary") << "named"
                                              << "beside" << named;
    QTest::newRow("library, beside the binary") << "library"
                                                << "beside" << inLibrary;
}

void TestCrashLogSymbolicator::resolvesFramesFromDebugFolders()
{
    QFETCH(QString, mode);
    QFETCH(QString, folder);
    QFETCH(QString, expected);

    const QString raw = mLogs.value(mode);
    QTemporaryDir work;
    QFile log(work.filePath(QStringLiteral("host.crash")));
    QVERIFY(log.open(QIODevice::WriteOnly));
    log.write(raw.toUtf8());
    log.close();
    // The never-created "empty" folder is passed before the real one, so the tool must keep
    // searching past a folder that yields nothing.
    const Run run = symbolicate({ QStringLiteral("--debug-dir"), debugFolder(QStringLiteral("empty")),
        QStringLiteral("--debug-dir"), debugFolder(folder), log.fileName() });
    QCOMPARE(run.exitCode, 0);
    // Anchored at both ends of a line, so frame 0 must be exactly address, signature, module
    // offset and source position.
    QVERIFY2(QRegularExpression(QStringLiteral("^#0 +0x[0-9a-f]{16} ") + expected + QLatin1Char('$'),
                 QRegularExpression::MultilineOption)
                 .match(run.output)
                 .hasMatch(),
        qPrintable(run.output));
    // The caller below, main, is named too; everything above the frames stays as it was.
    QVERIFY2(
        QRegularExpression(QStringLiteral(R"(^#\d+ +0x[0-9a-f]{16} main \(symbolicated-host \+ 0x[0-9a-f]+\) at )"),
            QRegularExpression::MultilineOption)
            .match(run.output)
            .hasMatch(),
        qPrintable(run.output));
    // The header before the first frame and the whole Binary Images section must come out
    // unchanged.
    QCOMPARE(run.output.section(QStringLiteral("\n#0 "), 0, 0), raw.section(QStringLiteral("\n#0 "), 0, 0));
    QCOMPARE(run.output.section(QStringLiteral("Binary Images:"), 1), raw.section(QStringLiteral("Binary Images:"), 1));
}

void TestCrashLogSymbolicator::readsStandardInput()
{
    const QString raw = mLogs.value(QStringLiteral("named"));
    // With no file argument, the log reaches the tool on standard input.
    const Run run
        = symbolicate({ QStringLiteral("--debug-dir"), debugFolder(QStringLiteral("build-id")) }, raw.toUtf8());
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(frameZero(run.output).contains(QLatin1String("crashsite::crashInNamedFunction")), qPrintable(run.output));
}

// What the reporter makes of a systemd-coredump entry: frames without the offset in the function, images by
// build ID and name without a mapping.
void TestCrashLogSymbolicator::resolvesFramesInTheLayoutMadeOfACoredump()
{
    QString log = mLogs.value(QStringLiteral("library"));
    // Rewrites each frame "#N 0x… name + 123 (" to "#N 0x… name (", dropping the decimal offset
    // into the function.
    log.replace(QRegularExpression(
                    QStringLiteral(R"(^(#\d+ +0x[0-9a-f]+ \S+) \+ \d+ \()"), QRegularExpression::MultilineOption),
        QStringLiteral("\\1 ("));
    // Turns "start-end perms offset buildid /dir/lib.so" into "buildid lib.so": the first group is
    // the build ID, the second the file name without directories.
    const QRegularExpression mapping(QStringLiteral(R"(^[0-9a-f]+-[0-9a-f]+ \S+ [0-9a-f]+ (\S+) (?:.*/)?([^/\n]+)$)"),
        QRegularExpression::MultilineOption);
    // Guards against a vacuous pass, where the rewrite found nothing to change.
    QVERIFY(mapping.match(log).hasMatch());
    log.replace(mapping, QStringLiteral("\\1 \\2"));
    // After the rewrite, no mapping-style image line may remain and frame 0 must carry no function
    // offset.
    QVERIFY2(
        !mapping.match(log).hasMatch() && !frameZero(log).contains(QRegularExpression(QStringLiteral(R"( \+ \d+ \()"))),
        qPrintable(log));
    const Run run
        = symbolicate({ QStringLiteral("--debug-dir"), debugFolder(QStringLiteral("build-id")) }, log.toUtf8());
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(frameZero(run.output)
                 .contains(QStringLiteral(LIBRARY_SOURCE ":%1")
                               .arg(markedLine(QStringLiteral(LIBRARY_SOURCE), QStringLiteral("library")))),
        qPrintable(run.output));
}

void TestCrashLogSymbolicator::resolvesFramesThroughDebuginfod()
{
    // A path ending in NOTFOUND means the debuginfod program is not available, and the test is
    // skipped rather than failed.
    if (QStringLiteral(DEBUGINFOD_PATH).endsWith(QLatin1String("NOTFOUND")))
        QSKIP("debuginfod is not installed");
    const quint16 port = freePort();
    QVERIFY(port != 0);
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // -d puts the server's database inside mRoot, -p sets the probed port, and -F has it index the
    // ELF files in the beside folder.
    server.start(QStringLiteral(DEBUGINFOD_PATH),
        { QStringLiteral("-F"), QStringLiteral("-d"), mRoot.filePath(QStringLiteral("debuginfod.sqlite")),
            QStringLiteral("-p"), QString::number(port), debugFolder(QStringLiteral("beside")) });
    if (!server.waitForStarted())
        QSKIP("debuginfod cannot start here");
    // Stops the server on every exit from the test, including QSKIP and failed checks, killing it
    // if terminate is not enough.
    const auto stop = qScopeGuard([&server] {
        server.terminate();
        if (!server.waitForFinished(kProcessTimeoutMilliseconds))
            server.kill();
    });
    // Served once its first scan found the files.
    const QString hostBuildId = ZBDebugFileFinder::buildIdOfFile(kHostDebug);
    const QString libraryBuildId = ZBDebugFileFinder::buildIdOfFile(kLibraryDebug);
    QDeadlineTimer deadline(kServerTimeoutMilliseconds);
    // Polls both build IDs until each answers 200. Any other status, including "0" for no answer,
    // loops again until the deadline.
    while ((httpStatusLine(port, QStringLiteral("/buildid/%1/debuginfo").arg(hostBuildId)) != "200"
               || httpStatusLine(port, QStringLiteral("/buildid/%1/debuginfo").arg(libraryBuildId)) != "200")
        && !deadline.hasExpired()) {
        // A server that exited on its own means this machine cannot run it, so the test skips.
        if (server.state() != QProcess::Running)
            QSKIP("debuginfod cannot serve here");
        QTest::qWait(100);
    }
    QVERIFY(!deadline.hasExpired());

    const QString url = QStringLiteral("http://127.0.0.1:%1").arg(port);
    // URL given by option only; the environment from loopbackOnly carries no DEBUGINFOD_URLS.
    const Run byOption
        = symbolicate({ QStringLiteral("--debuginfod"), url }, mLogs.value(QStringLiteral("library")).toUtf8());
    QVERIFY2(frameZero(byOption.output).contains(QStringLiteral("crashsite::crashInLibrary(int volatile*)")),
        qPrintable(byOption.output + byOption.errors));
    QVERIFY2(frameZero(byOption.output)
                 .contains(QStringLiteral(LIBRARY_SOURCE ":%1")
                               .arg(markedLine(QStringLiteral(LIBRARY_SOURCE), QStringLiteral("library")))),
        qPrintable(byOption.output));

    // No options this time: the server is reached only through DEBUGINFOD_URLS, for the inlined
    // crash.
    const Run byEnvironment = symbolicate({}, mLogs.value(QStringLiteral("inlined")).toUtf8(), loopbackOnly(url));
    QVERIFY2(byEnvironment.output.contains(QLatin1String("inlined into crashsite::crashThroughInlinedFunction")),
        qPrintable(byEnvironment.output + byEnvironment.errors));
}

void TestCrashLogSymbolicator::leavesFramesUntouchedWithoutTheRightDebugFile_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("log");

    // Every row expects the tool to return its input unchanged.
    const QString named = mLogs.value(QStringLiteral("named"));
    const QString hostBuildId = ZBDebugFileFinder::buildIdOfFile(kHostDebug);
    const QString libraryBuildId = ZBDebugFileFinder::buildIdOfFile(kLibraryDebug);

    // Another build's debug file under this build's ID and name: the host's own, whose lines would fit, with
    // one byte of its build ID changed.
    const QString wrong = debugFolder(QStringLiteral("wrong"));
    QFile hostDebug(kHostDebug);
    QVERIFY(hostDebug.open(QIODevice::ReadOnly));
    QByteArray otherBuild = hostDebug.readAll();
    // Finds the first occurrence of the raw build ID bytes. A position above 0 also rules out -1,
    // not found. Flipping its lowest bit turns a byte 0x3c into 0x3d.
    const QByteArray buildIdBytes = QByteArray::fromHex(hostBuildId.toLatin1());
    const qsizetype buildIdAt = otherBuild.indexOf(buildIdBytes);
    QVERIFY(buildIdAt > 0);
    otherBuild[buildIdAt] = char(otherBuild[buildIdAt] ^ 0x01);
    // The altered file goes under each name the tool might look for: the build-ID path, the name
    // with ".debug", and the bare name.
    for (const QString &name : { QStringLiteral("/.build-id/%1/%2.debug").arg(hostBuildId.left(2), hostBuildId.mid(2)),
             QStringLiteral("/symbolicated-host.debug"), QStringLiteral("/symbolicated-host") }) {
        QVERIFY(QDir().mkpath(QFileInfo(wrong + name).path()));
        QFile file(wrong + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(otherBuild), otherBuild.size());
    }
    // Confirms the flipped byte is the one the finder reports as the build ID.
    QVERIFY(ZBDebugFileFinder::buildIdOfFile(wrong + QStringLiteral("/symbolicated-host")) != hostBuildId);
    QTest::newRow("wrong build ID") << wrong << named;

    QTest::newRow("missing debug file") << debugFolder(QStringLiteral("empty")) << named;

    // The right file, its headers, notes and section names intact, the debug information and symbols between
    // them overwritten.
    const QString corrupted = debugFolder(QStringLiteral("corrupted"));
    const QString corruptedFile = corrupted + QStringLiteral("/symbolicated-host.debug");
    QVERIFY(copy(kHostDebug, corruptedFile));
    QFile file(corruptedFile);
    QVERIFY(file.open(QIODevice::ReadWrite));
    // In a 64-bit little-endian ELF header, the section header table offset is the 8 bytes at
    // 0x28. Bytes from 1024 up to 512 before that table are overwritten. With the table at 20000,
    // 18464 bytes from 1024 to 19488 become 0xa5.
    constexpr qint64 kHeadersAndNotes = 1024;
    constexpr qint64 kSectionNames = 512;
    constexpr int kSectionTableOffset = 0x28;
    const QByteArray header = file.read(kSectionTableOffset + sizeof(quint64));
    const auto sectionTable = qint64(qFromLittleEndian<quint64>(header.constData() + kSectionTableOffset));
    // Keeps the overwritten range non-empty and clear of the kept headers.
    QVERIFY(sectionTable - kSectionNames > kHeadersAndNotes);
    QVERIFY(file.seek(kHeadersAndNotes));
    file.write(QByteArray(sectionTable - kSectionNames - kHeadersAndNotes, '\xa5'));
    file.close();
    // The build ID still reads correctly, so only the content, not the lookup, can reveal the
    // damage.
    QCOMPARE(ZBDebugFileFinder::buildIdOfFile(corruptedFile), hostBuildId);
    QTest::newRow("corrupted debug file") << corrupted << named;

    // Another writer's log: its modules carry no build IDs, so no debug file can be trusted for them.
    QString foreign = named;
    // Replaces every 40-digit hex field framed by spaces, which strips every build ID from the
    // log.
    foreign.replace(QRegularExpression(QStringLiteral(" [0-9a-f]{40} ")), QStringLiteral(" "));
    QVERIFY(!foreign.contains(hostBuildId) && !foreign.contains(libraryBuildId));
    QTest::newRow("log of another writer") << debugFolder(QStringLiteral("build-id")) << foreign;
    // A malformed frame, a blank line and a CRLF ending; the output must still equal this exactly.
    QTest::newRow("not a crash log") << debugFolder(QStringLiteral("build-id"))
                                     << QStringLiteral("#0 (x + 0xzz)\n\n#1   0x1 (symbolicated-host + 0x1)\r\n");
}

void TestCrashLogSymbolicator::leavesFramesUntouchedWithoutTheRightDebugFile()
{
    QFETCH(QString, folder);
    QFETCH(QString, log);

    const Run run = symbolicate({ QStringLiteral("--debug-dir"), folder }, log.toUtf8());
    QCOMPARE(run.exitCode, 0);
    // Byte-for-byte equality: no frame may be rewritten and no line ending changed.
    QCOMPARE(run.output, log);
}

void TestCrashLogSymbolicator::collectorKeepsTheReportAsReceivedAndSymbolized_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("symbolizes");
    QTest::newRow("with debug folders") << QStringList { QStringLiteral("--debug-dir"),
        debugFolder(QStringLiteral("build-id")) }
                                        << true;
    QTest::newRow("without") << QStringList() << false;
}

void TestCrashLogSymbolicator::collectorKeepsTheReportAsReceivedAndSymbolized()
{
    QFETCH(QStringList, options);
    QFETCH(bool, symbolizes);

    QTemporaryDir data;
    QProcess collector;
    collector.setProcessEnvironment(loopbackOnly());
    collector.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Port 0 lets the collector choose a port, which it announces on standard output.
    collector.start(QStringLiteral(COLLECTOR_PATH),
        QStringList { QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data-dir"), data.path() }
            + options);
    const auto stop = qScopeGuard([&collector] {
        collector.terminate();
        if (!collector.waitForFinished(kProcessTimeoutMilliseconds))
            collector.kill();
    });
    static const QRegularExpression listening(
        QStringLiteral(R"(^Listening on (http://127\.0\.0\.1:\d+/)$)"), QRegularExpression::MultilineOption);
    QByteArray announced;
    QRegularExpressionMatch url;
    // Accumulates output until the "Listening on" line appears. waitForReadyRead returns false on
    // timeout or exit, which ends the loop.
    while (!url.hasMatch() && collector.waitForReadyRead(kProcessTimeoutMilliseconds)) {
        announced += collector.readAllStandardOutput();
        url = listening.match(QString::fromUtf8(announced));
    }
    QVERIFY2(url.hasMatch(), announced.constData());

    // As the reporter sends it: frame names demangled.
    const QString sent = ZBDemangler::withDemangledFrames(mLogs.value(QStringLiteral("library")));
    QVERIFY(sent.contains(QLatin1String("crashsite::crashInLibrary(int volatile*) + ")));
    QProcess curl;
    // --form-string sends each value literally, --noproxy "*" bypasses every proxy, and --fail
    // turns an HTTP error into a non-zero exit.
    curl.start(QStringLiteral("curl"),
        { QStringLiteral("--silent"), QStringLiteral("--fail"), QStringLiteral("--noproxy"), QStringLiteral("*"),
            QStringLiteral("--form-string"), QStringLiteral("userNotes=It crashed."), QStringLiteral("--form-string"),
            QStringLiteral("crashLog=") + sent, QStringLiteral("--form-string"), QStringLiteral("consoleLog="),
            QStringLiteral("--form-string"), QStringLiteral("userEmail="), url.captured(1) });
    QVERIFY(curl.waitForFinished(kProcessTimeoutMilliseconds));
    QCOMPARE(curl.exitCode(), 0);

    // The report as the collector exports it from its store.
    QTemporaryDir exported;
    QProcess exporter;
    exporter.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A second run over the same data folder writes the stored reports as JSON into exported.
    exporter.start(QStringLiteral(COLLECTOR_PATH),
        { QStringLiteral("--data-dir"), data.path(), QStringLiteral("--export"), exported.path() });
    QVERIFY(exporter.waitForFinished(kProcessTimeoutMilliseconds));
    QCOMPARE(exporter.exitCode(), 0);
    const QStringList stored = QDir(exported.path()).entryList({ QStringLiteral("*.json") }, QDir::Files);
    QCOMPARE(stored.size(), 1);
    QFile file(exported.filePath(stored.first()));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject report = QJsonDocument::fromJson(file.readAll()).object();
    // The received log is kept exactly as sent; a symbolized copy exists only when the collector
    // was given debug folders.
    QCOMPARE(report.value(QStringLiteral("crashLog")).toString(), sent);
    QCOMPARE(report.contains(QStringLiteral("symbolizedCrashLog")), symbolizes);
    if (symbolizes) {
        const QString source = QStringLiteral(LIBRARY_SOURCE);
        const QString symbolized = report.value(QStringLiteral("symbolizedCrashLog")).toString();
        QVERIFY2(frameZero(symbolized).contains(QStringLiteral("crashsite::crashInLibrary(int volatile*) (")),
            qPrintable(symbolized));
        // Plain string comparison here, so the source path needs no escaping.
        QVERIFY2(
            frameZero(symbolized)
                .endsWith(QStringLiteral(" at %1:%2").arg(source).arg(markedLine(source, QStringLiteral("library")))),
            qPrintable(symbolized));
    }
}

QTEST_GUILESS_MAIN(TestCrashLogSymbolicator)
#include "tst_crashlogsymbolicator.moc"
