/*
 * Exercises ZBBedrock and the ZB-prefixed file functions inside a fresh temporary folder for each
 * test function and data row: init replaces mFolder, and destroying the old QTemporaryDir removes
 * the previous folder with its contents. The helpers in the anonymous namespace write and read
 * files, read permission bits through ZBBedrock itself, and use lstat to detect symbolic links
 * without following them. The tests cover listing, attributes, creating, copying, moving,
 * deleting, link reading, picking unused names, dot-name visibility, file size and a trash folder
 * whose location depends on XDG_DATA_HOME and HOME, which are set through ScopedEnvironment.
 * Refusal cases check both the returned value and that the files on disk are unchanged.
 */
#include "ScopedEnvironment.h"
#include "ZBBedrock.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <sys/stat.h>

namespace {

// True only when the file opens and every byte is written; empty content passes because write
// returns 0.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Gives an empty array when the file cannot be opened, so a missing file reads like an empty one.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The mode's permission bits; QFileInfo's "User" flags mean nothing to root.
int permissionsOf(const QString &path)
{
    // Gives -1 when the attributes cannot be read or lack the permission key, because value_or
    // then supplies an empty map.
    return ZBBedrock::zbSimpleAttributesDictionaryAtPath(path)
        .value_or(QVariantMap())
        .value(ZBBedrock::filePosixPermissions, -1)
        .toInt();
}

bool isSymbolicLink(const QString &path)
{
    // lstat reports on the link itself, so this is true even for a dangling link.
    struct stat status
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISLNK(status.st_mode);
}

// Sorted copies make comparisons independent of the order in which directory entries are listed.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

class TestZBBedrock : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before every test function and before each data row, so each row starts in an empty
    // folder.
    void init();

    void listsEveryEntryButDotAndDotDot();
    void listingFailsForMissingFolderOrPlainFile();
    void attributesDescribeTheItemItself();

    void createsFoldersWithAttributes();
    void changesAttributes();
    void copyRefusesAndKeepsDestination_data();
    void copyRefusesAndKeepsDestination();
    void copyReplacesDestinationAndCopiesFoldersWhole();
    void moveNeverReplaces();
    void moveAcrossFileSystems();
    void deletes();
    void readsSymbolicLinks();
    void pathForNonexistentFile_data();
    void pathForNonexistentFile();
    void existenceAndVisibility_data();
    void existenceAndVisibility();
    void visiblePathsInFolder();
    void copyFolderContents();
    void fileSize();

    void trashFolderFollowsXdgDataHome();
    void trashKeepsRestorableRecords();
    void trashNamesClashesUniquely();
    void trashFailureLeavesItemInPlace();

private:
    // Held by pointer so init can replace it; the replaced QTemporaryDir deletes its folder when
    // destroyed.
    std::unique_ptr<QTemporaryDir> mFolder;
    QString path(const QString &relative) const { return mFolder->filePath(relative); }
};

void TestZBBedrock::init()
{
    mFolder = std::make_unique<QTemporaryDir>();
    QVERIFY(mFolder->isValid());
}

void TestZBBedrock::listsEveryEntryButDotAndDotDot()
{
    // The dot file is created to show that listing includes hidden names and leaves out only "."
    // and "..".
    QVERIFY(writeFile(path(QStringLiteral("a.crash")), {}));
    QVERIFY(writeFile(path(QStringLiteral(".hidden")), {}));
    const auto names = ZBBedrock::zbSimpleArrayOfFilenamesInFolder(mFolder->path());
    QVERIFY(names.has_value());
    QCOMPARE(sorted(*names), (QStringList { QStringLiteral(".hidden"), QStringLiteral("a.crash") }));

    QTemporaryDir empty;
    // An empty folder gives an engaged optional holding an empty list, which is distinct from the
    // nullopt that signals failure.
    QCOMPARE(ZBBedrock::zbSimpleArrayOfFilenamesInFolder(empty.path()), std::optional<QStringList>(QStringList()));
}

void TestZBBedrock::listingFailsForMissingFolderOrPlainFile()
{
    const QString file = path(QStringLiteral("plain"));
    QVERIFY(writeFile(file, {}));
    // A missing path, a regular file and a null path all give nullopt.
    QVERIFY(!ZBBedrock::zbSimpleArrayOfFilenamesInFolder(path(QStringLiteral("missing"))));
    QVERIFY(!ZBBedrock::zbSimpleArrayOfFilenamesInFolder(file));
    QVERIFY(!ZBBedrock::zbSimpleArrayOfFilenamesInFolder(QString()));
}

void TestZBBedrock::attributesDescribeTheItemItself()
{
    const QString file = path(QStringLiteral("log"));
    QFile log(file);
    QVERIFY(log.open(QIODevice::WriteOnly));
    log.write("12345");
    QVERIFY(log.flush());
    // A whole-second time, so the comparison below is exact.
    const QDateTime stamp = QDateTime::fromSecsSinceEpoch(1'700'000'000);
    QVERIFY(log.setFileTime(stamp, QFileDevice::FileModificationTime));
    log.close();
    // These flags make mode 0640: owner read and write, group read.
    QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    // The link points at nothing, so its attributes must come from the link itself.
    QVERIFY(QFile::link(path(QStringLiteral("missing-target")), path(QStringLiteral("link"))));

    const auto attributes = ZBBedrock::zbSimpleAttributesDictionaryAtPath(file);
    QVERIFY(attributes.has_value());
    QCOMPARE(attributes->value(ZBBedrock::fileModificationDate).toDateTime(), stamp);
    // Five bytes were written above.
    QCOMPARE(attributes->value(ZBBedrock::fileSize).toLongLong(), 5);
    QCOMPARE(attributes->value(ZBBedrock::fileType).toString(), QStringLiteral("regular"));
    QCOMPARE(attributes->value(ZBBedrock::filePosixPermissions).toInt(), 0640);

    const auto link = ZBBedrock::zbSimpleAttributesDictionaryAtPath(path(QStringLiteral("link")));
    QVERIFY(link.has_value());
    // A dangling link still has attributes, and its type is reported as "symbolicLink" rather than
    // the missing target's type.
    QCOMPARE(link->value(ZBBedrock::fileType).toString(), QStringLiteral("symbolicLink"));
    QVERIFY(!ZBBedrock::zbSimpleAttributesDictionaryAtPath(path(QStringLiteral("missing"))));
}

void TestZBBedrock::createsFoldersWithAttributes()
{
    const QString nested = path(QStringLiteral("a/b/c"));
    // Without intermediate creation, the missing "a" and "a/b" make the call fail, and nothing is
    // left behind.
    QVERIFY(!ZBBedrock::zbSimpleCreateDirectoryAtPath(nested, false));
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("a"))));

    const QDateTime stamp = QDateTime::fromSecsSinceEpoch(1'600'000'000);
    const QVariantMap attributes {
        { ZBBedrock::filePosixPermissions, 0700 },
        { ZBBedrock::fileModificationDate, stamp },
    };
    // With intermediate creation, every folder made, not just the last one, gets the given
    // attributes.
    QVERIFY(ZBBedrock::zbSimpleCreateDirectoryAtPath(nested, true, attributes));
    for (const QString &folder : { nested, path(QStringLiteral("a/b")), path(QStringLiteral("a")) }) {
        const auto created = ZBBedrock::zbSimpleAttributesDictionaryAtPath(folder);
        QVERIFY(created.has_value());
        QCOMPARE(created->value(ZBBedrock::fileType).toString(), QStringLiteral("directory"));
        QCOMPARE(created->value(ZBBedrock::filePosixPermissions).toInt(), 0700);
        // Creating "a/b" changes the modification time of "a", so this check passes only if the
        // dates are applied after the deeper folders exist.
        QCOMPARE(created->value(ZBBedrock::fileModificationDate).toDateTime(), stamp);
    }

    // An existing folder counts as success when intermediate creation is on, but as failure when
    // it is off.
    QVERIFY(ZBBedrock::zbSimpleCreateDirectoryAtPath(nested));
    QVERIFY(!ZBBedrock::zbSimpleCreateDirectoryAtPath(nested, false));
    // A single level with an existing parent works without intermediate creation.
    QVERIFY(ZBBedrock::zbSimpleCreateDirectoryAtPath(path(QStringLiteral("d")), false));
    QVERIFY(ZBIsFolder(path(QStringLiteral("d"))));
    QVERIFY(!ZBBedrock::zbSimpleCreateDirectoryAtPath(QString()));
    QVERIFY(writeFile(path(QStringLiteral("file")), {}));
    // An existing regular file at the path, or a file used as a parent, makes creation fail.
    QVERIFY(!ZBBedrock::zbSimpleCreateDirectoryAtPath(path(QStringLiteral("file"))));
    QVERIFY(!ZBBedrock::zbSimpleCreateDirectoryAtPath(path(QStringLiteral("file/sub"))));
}

void TestZBBedrock::changesAttributes()
{
    const QString file = path(QStringLiteral("report.txt"));
    QVERIFY(writeFile(file, "x"));
    // The 250 milliseconds show that the change must keep sub-second precision.
    const QDateTime stamp = QDateTime::fromMSecsSinceEpoch(1'650'000'000'250);
    QVERIFY(ZBBedrock::zbSimpleChangeAttributes(
        { { ZBBedrock::filePosixPermissions, 0604 }, { ZBBedrock::fileModificationDate, stamp } }, file));
    const auto changed = ZBBedrock::zbSimpleAttributesDictionaryAtPath(file);
    QCOMPARE(changed->value(ZBBedrock::filePosixPermissions).toInt(), 0604);
    QCOMPARE(changed->value(ZBBedrock::fileModificationDate).toDateTime(), stamp);

    // An invalid QDateTime is refused.
    QVERIFY(!ZBBedrock::zbSimpleChangeAttributes({ { ZBBedrock::fileModificationDate, QDateTime() } }, file));
    // A missing file fails.
    QVERIFY(!ZBBedrock::zbSimpleChangeAttributes(
        { { ZBBedrock::filePosixPermissions, 0600 } }, path(QStringLiteral("missing"))));
}

void TestZBBedrock::copyRefusesAndKeepsDestination_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("destination");
    // Paths are relative to the test folder; a null entry stays null through the absolute lambda
    // below.
    QTest::newRow("empty source") << QString() << QStringLiteral("old.txt");
    QTest::newRow("empty destination") << QStringLiteral("new.txt") << QString();
    QTest::newRow("missing source") << QStringLiteral("missing.txt") << QStringLiteral("old.txt");
    QTest::newRow("onto itself") << QStringLiteral("old.txt") << QStringLiteral("old.txt");
    // "tree/../old.txt" names the same file, so the check for copying onto the source must compare
    // resolved paths.
    QTest::newRow("onto itself, other spelling") << QStringLiteral("old.txt") << QStringLiteral("tree/../old.txt");
    // Copying a folder into one of its own subfolders is refused.
    QTest::newRow("folder into itself") << QStringLiteral("tree") << QStringLiteral("tree/copy");
    // Copying a file onto the folder that contains it is refused.
    QTest::newRow("onto its own folder") << QStringLiteral("tree/leaf.txt") << QStringLiteral("tree");
}

// Each refusal leaves every file as it was, the source above all.
void TestZBBedrock::copyRefusesAndKeepsDestination()
{
    QFETCH(QString, source);
    QFETCH(QString, destination);
    // The fixture is rebuilt for each row, because init gives each row an empty folder.
    QVERIFY(writeFile(path(QStringLiteral("new.txt")), "new"));
    QVERIFY(writeFile(path(QStringLiteral("old.txt")), "old"));
    QVERIFY(QDir().mkdir(path(QStringLiteral("tree"))));
    QVERIFY(writeFile(path(QStringLiteral("tree/leaf.txt")), "leaf"));

    // Keeps a null path null, so the empty-source and empty-destination rows pass a null QString
    // rather than the test folder's own path.
    const auto absolute = [this](const QString &relative) { return relative.isNull() ? relative : path(relative); };
    // Both copy functions must refuse each row.
    QVERIFY(!ZBBedrock::zbSimpleCopyPath(absolute(source), absolute(destination)));
    QVERIFY(!ZBCopyFile(absolute(source), absolute(destination)));
    QCOMPARE(readFile(path(QStringLiteral("old.txt"))), QByteArray("old"));
    QCOMPARE(readFile(path(QStringLiteral("new.txt"))), QByteArray("new"));
    QCOMPARE(readFile(path(QStringLiteral("tree/leaf.txt"))), QByteArray("leaf"));
    // No partial copy may be left at the destination.
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("tree/copy"))));
}

void TestZBBedrock::copyReplacesDestinationAndCopiesFoldersWhole()
{
    QVERIFY(writeFile(path(QStringLiteral("new.txt")), "new"));
    QVERIFY(writeFile(path(QStringLiteral("old.txt")), "old"));
    // Copying onto an existing file replaces its content and leaves the source as it was.
    QVERIFY(ZBBedrock::zbSimpleCopyPath(path(QStringLiteral("new.txt")), path(QStringLiteral("old.txt"))));
    QCOMPARE(readFile(path(QStringLiteral("old.txt"))), QByteArray("new"));
    QCOMPARE(readFile(path(QStringLiteral("new.txt"))), QByteArray("new"));

    QVERIFY(QDir().mkpath(path(QStringLiteral("tree/sub"))));
    QVERIFY(writeFile(path(QStringLiteral("tree/sub/leaf.txt")), "leaf"));
    QVERIFY(writeFile(path(QStringLiteral("tree/.hidden")), "hidden"));
    // The leaf is written before it and its folder are made read-only, because later writes would
    // fail.
    QVERIFY(QFile::setPermissions(path(QStringLiteral("tree/sub/leaf.txt")), QFile::ReadOwner));
    // The link target is relative and is copied as written.
    QVERIFY(QFile::link(QStringLiteral("sub/leaf.txt"), path(QStringLiteral("tree/link"))));
    QVERIFY(QFile::setPermissions(path(QStringLiteral("tree/sub")), QFile::ReadOwner | QFile::ExeOwner));
    // A regular file is in the way, and copying the folder must replace it.
    QVERIFY(writeFile(path(QStringLiteral("copy")), "replaced by a folder"));

    QVERIFY(ZBBedrock::zbSimpleCopyPath(path(QStringLiteral("tree")), path(QStringLiteral("copy"))));
    QCOMPARE(readFile(path(QStringLiteral("copy/sub/leaf.txt"))), QByteArray("leaf"));
    QCOMPARE(readFile(path(QStringLiteral("copy/.hidden"))), QByteArray("hidden"));
    // The link is copied as a link, not as the file it points at.
    QVERIFY(isSymbolicLink(path(QStringLiteral("copy/link"))));
    QCOMPARE(ZBBedrock::zbSimplePathContentOfSymbolicLinkAtPath(path(QStringLiteral("copy/link"))),
        std::optional(QStringLiteral("sub/leaf.txt")));
    // Mode bits travel with the copy: 0500 for the folder and 0400 for the file.
    QCOMPARE(permissionsOf(path(QStringLiteral("copy/sub"))), 0500);
    QCOMPARE(permissionsOf(path(QStringLiteral("copy/sub/leaf.txt"))), 0400);
    // Write access is restored on both sub folders so the leaf files inside can be deleted when
    // the temporary folder is removed.
    QVERIFY(QFile::setPermissions(
        path(QStringLiteral("copy/sub")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(QFile::setPermissions(
        path(QStringLiteral("tree/sub")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

void TestZBBedrock::moveNeverReplaces()
{
    QVERIFY(writeFile(path(QStringLiteral("a.txt")), "a"));
    QVERIFY(writeFile(path(QStringLiteral("b.txt")), "b"));
    QVERIFY(QFile::link(path(QStringLiteral("nowhere")), path(QStringLiteral("dangling"))));
    // An existing file at the destination makes the move fail.
    QVERIFY(!ZBBedrock::zbSimpleMoveFileAtPath(path(QStringLiteral("a.txt")), path(QStringLiteral("b.txt"))));
    // A dangling link also occupies the destination name, even though its target does not exist.
    QVERIFY(!ZBBedrock::zbSimpleMoveFileAtPath(path(QStringLiteral("a.txt")), path(QStringLiteral("dangling"))));
    QCOMPARE(readFile(path(QStringLiteral("a.txt"))), QByteArray("a"));
    QCOMPARE(readFile(path(QStringLiteral("b.txt"))), QByteArray("b"));
    QVERIFY(isSymbolicLink(path(QStringLiteral("dangling"))));

    // A null source, a null destination or a missing source makes the move fail.
    QVERIFY(!ZBBedrock::zbSimpleMoveFileAtPath(QString(), path(QStringLiteral("c.txt"))));
    QVERIFY(!ZBBedrock::zbSimpleMoveFileAtPath(path(QStringLiteral("a.txt")), QString()));
    QVERIFY(!ZBBedrock::zbSimpleMoveFileAtPath(path(QStringLiteral("missing")), path(QStringLiteral("c.txt"))));

    // A free destination lets the move succeed, and the source name disappears.
    QVERIFY(ZBBedrock::zbSimpleMoveFileAtPath(path(QStringLiteral("a.txt")), path(QStringLiteral("c.txt"))));
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("a.txt"))));
    QCOMPARE(readFile(path(QStringLiteral("c.txt"))), QByteArray("a"));
}

// /dev/shm is a file system of its own on most Linux machines.
void TestZBBedrock::moveAcrossFileSystems()
{
    // QTemporaryDir replaces the trailing XXXXXX with characters that make the name unique.
    QTemporaryDir otherFileSystem(QStringLiteral("/dev/shm/zb-bedrock-XXXXXX"));
    struct stat here
    {
    }, there {};
    // Comparing st_dev tells whether the two folders are on different file systems; if either stat
    // fails or the devices match, the test is skipped.
    if (!otherFileSystem.isValid() || ::stat(QFile::encodeName(mFolder->path()).constData(), &here) != 0
        || ::stat(QFile::encodeName(otherFileSystem.path()).constData(), &there) != 0 || here.st_dev == there.st_dev)
        QSKIP("no second file system to move to");

    QVERIFY(QDir().mkpath(path(QStringLiteral("tree/sub"))));
    QVERIFY(writeFile(path(QStringLiteral("tree/sub/leaf.txt")), "leaf"));
    QVERIFY(writeFile(otherFileSystem.filePath(QStringLiteral("taken")), "taken"));
    // An existing destination is still refused when it is on the other file system.
    QVERIFY(!ZBBedrock::zbSimpleMoveFileAtPath(
        path(QStringLiteral("tree")), otherFileSystem.filePath(QStringLiteral("taken"))));
    QCOMPARE(readFile(otherFileSystem.filePath(QStringLiteral("taken"))), QByteArray("taken"));

    // A folder with nested contents moves across file systems, after which the source is gone.
    QVERIFY(ZBBedrock::zbSimpleMoveFileAtPath(
        path(QStringLiteral("tree")), otherFileSystem.filePath(QStringLiteral("tree"))));
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("tree"))));
    QCOMPARE(readFile(otherFileSystem.filePath(QStringLiteral("tree/sub/leaf.txt"))), QByteArray("leaf"));
}

void TestZBBedrock::deletes()
{
    // A null path, an empty path and a missing file all count as deleted.
    QVERIFY(ZBBedrock::zbSimpleDeleteFileAtPath(QString()));
    QVERIFY(ZBBedrock::zbSimpleDeleteFileAtPath(QStringLiteral("")));
    QVERIFY(ZBDeleteFile(path(QStringLiteral("missing"))));

    QVERIFY(QDir().mkpath(path(QStringLiteral("tree/sub"))));
    QVERIFY(writeFile(path(QStringLiteral("tree/sub/leaf.txt")), "leaf"));
    QVERIFY(QDir().mkdir(path(QStringLiteral("keep"))));
    QVERIFY(writeFile(path(QStringLiteral("keep/kept.txt")), "kept"));
    QVERIFY(QFile::link(path(QStringLiteral("keep")), path(QStringLiteral("link-to-folder"))));
    QVERIFY(QFile::link(path(QStringLiteral("nowhere")), path(QStringLiteral("dangling"))));

    // Deleting a folder removes it with everything inside.
    QVERIFY(ZBBedrock::zbSimpleDeleteFileAtPath(path(QStringLiteral("tree"))));
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("tree"))));
    // Deleting a link to a folder removes only the link; the folder's contents remain.
    QVERIFY(ZBDeleteFile(path(QStringLiteral("link-to-folder"))));
    QVERIFY(!isSymbolicLink(path(QStringLiteral("link-to-folder"))));
    QCOMPARE(readFile(path(QStringLiteral("keep/kept.txt"))), QByteArray("kept"));
    // A dangling link can be deleted; lstat confirms that the link itself is gone.
    QVERIFY(ZBDeleteFile(path(QStringLiteral("dangling"))));
    QVERIFY(!isSymbolicLink(path(QStringLiteral("dangling"))));
}

void TestZBBedrock::readsSymbolicLinks()
{
    // One hundred "far/" pieces make a target of over 400 characters, and it includes a non-ASCII
    // letter.
    const QString longTarget = QStringLiteral("far/").repeated(100) + QStringLiteral("Zürich.log");
    QVERIFY(QFile::link(longTarget, path(QStringLiteral("long"))));
    QVERIFY(writeFile(path(QStringLiteral("plain")), {}));
    // The target is returned exactly as stored, relative and unresolved.
    QCOMPARE(
        ZBBedrock::zbSimplePathContentOfSymbolicLinkAtPath(path(QStringLiteral("long"))), std::optional(longTarget));
    // A regular file, a missing path and a null path all give nullopt.
    QVERIFY(!ZBBedrock::zbSimplePathContentOfSymbolicLinkAtPath(path(QStringLiteral("plain"))));
    QVERIFY(!ZBBedrock::zbSimplePathContentOfSymbolicLinkAtPath(path(QStringLiteral("missing"))));
    QVERIFY(!ZBBedrock::zbSimplePathContentOfSymbolicLinkAtPath(QString()));
}

void TestZBBedrock::pathForNonexistentFile_data()
{
    QTest::addColumn<QStringList>("taken");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("free");
    // A free name is returned as is.
    QTest::newRow("free") << QStringList() << QStringLiteral("Report.txt") << QStringLiteral("Report.txt");
    // When the name is taken, " 2" goes before the extension.
    QTest::newRow("taken") << QStringList { QStringLiteral("Report.txt") } << QStringLiteral("Report.txt")
                           << QStringLiteral("Report 2.txt");
    QTest::newRow("second taken too") << QStringList { QStringLiteral("Report.txt"), QStringLiteral("Report 2.txt") }
                                      << QStringLiteral("Report.txt") << QStringLiteral("Report 3.txt");
    // Numbers are tried from the base name, so with 2 and 3 taken the result is "Report 4.txt",
    // not a number appended to "Report 3".
    QTest::newRow("numbered from the base, not the last candidate")
        << QStringList { QStringLiteral("Report.txt"), QStringLiteral("Report 2.txt"), QStringLiteral("Report 3.txt") }
        << QStringLiteral("Report.txt") << QStringLiteral("Report 4.txt");
    // A folder occupies the name the same way as a file.
    QTest::newRow("folder") << QStringList { QStringLiteral("Folder/") } << QStringLiteral("Folder")
                            << QStringLiteral("Folder 2");
    // Only the last extension is kept apart: "x.tar.gz" becomes "x.tar 2.gz".
    QTest::newRow("last extension only") << QStringList { QStringLiteral("x.tar.gz") } << QStringLiteral("x.tar.gz")
                                         << QStringLiteral("x.tar 2.gz");
    // A leading dot does not start an extension, so the number goes at the end.
    QTest::newRow("leading dot is no extension")
        << QStringList { QStringLiteral(".profile") } << QStringLiteral(".profile") << QStringLiteral(".profile 2");
    // A trailing dot does not start an extension either.
    QTest::newRow("trailing dot is no extension")
        << QStringList { QStringLiteral("notes.") } << QStringLiteral("notes.") << QStringLiteral("notes. 2");
    // A dangling link occupies the name too.
    QTest::newRow("dangling link takes the name")
        << QStringList { QStringLiteral("link.txt@") } << QStringLiteral("link.txt") << QStringLiteral("link 2.txt");
    // The number goes after the emoji stem, and the surrogate pair is not split.
    QTest::newRow("non-BMP name") << QStringList { QStringLiteral("\U0001F600.log") }
                                  << QStringLiteral("\U0001F600.log") << QStringLiteral("\U0001F600 2.log");
}

// Names ending in "/" are made as folders, in "@" as dangling links.
void TestZBBedrock::pathForNonexistentFile()
{
    QFETCH(QStringList, taken);
    QFETCH(QString, base);
    QFETCH(QString, free);
    QVERIFY(QDir().mkdir(path(QStringLiteral("a"))));
    for (const QString &name : std::as_const(taken)) {
        // Each taken name is created inside folder "a".
        const QString item = path(QStringLiteral("a/") + name);
        if (name.endsWith(u'/'))
            QVERIFY(QDir().mkdir(item));
        else if (name.endsWith(u'@'))
            QVERIFY(QFile::link(path(QStringLiteral("nowhere")), item.chopped(1)));
        else
            QVERIFY(writeFile(item, {}));
    }
    QCOMPARE(ZBBedrock::zbPathForNonexistentFileWithBasePath(path(QStringLiteral("a/") + base)),
        path(QStringLiteral("a/") + free));
}

void TestZBBedrock::existenceAndVisibility_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<bool>("dotPrefix");
    // A last component that starts with a dot makes the path hidden.
    QTest::newRow("hidden last component") << QStringLiteral("a/.hidden") << false << false;
    // A dot folder earlier in the path does not hide it, but ZBHasDotPrefix looks only at the
    // start of the whole path.
    QTest::newRow("hidden folder on the way") << QStringLiteral(".config/file") << true << true;
    // A trailing slash is ignored, so ".git" is still the last component.
    QTest::newRow("hidden folder with slash") << QStringLiteral("repo/.git/") << false << false;
    QTest::newRow("plain name") << QStringLiteral("file") << true << false;
    QTest::newRow("dot name") << QStringLiteral(".profile") << false << true;
    // An empty path counts as visible and has no dot prefix.
    QTest::newRow("empty") << QStringLiteral("") << true << false;
}

void TestZBBedrock::existenceAndVisibility()
{
    QFETCH(QString, path);
    QFETCH(bool, visible);
    QFETCH(bool, dotPrefix);
    QCOMPARE(ZBIsVisiblePath(path), visible);
    // For these rows, hidden is always the opposite of visible.
    QCOMPARE(ZBIsHiddenPath(path), !visible);
    QCOMPARE(ZBHasDotPrefix(path), dotPrefix);
}

void TestZBBedrock::visiblePathsInFolder()
{
    QVERIFY(writeFile(path(QStringLiteral("a.txt")), {}));
    QVERIFY(writeFile(path(QStringLiteral(".DS")), {}));
    QVERIFY(QDir().mkdir(path(QStringLiteral("sub"))));
    QVERIFY(QDir().mkdir(path(QStringLiteral(".cache"))));
    QVERIFY(QFile::link(path(QStringLiteral("sub")), path(QStringLiteral("link-to-sub"))));
    QVERIFY(QFile::link(path(QStringLiteral("nowhere")), path(QStringLiteral("dangling"))));

    QVERIFY(ZBFileExists(path(QStringLiteral("a.txt"))));
    // ZBFileExists follows links, so a dangling link does not exist for it.
    QVERIFY(!ZBFileExists(path(QStringLiteral("dangling"))));
    QVERIFY(!ZBFileExists(QString()));
    // ZBIsFolder follows a link to a folder.
    QVERIFY(ZBIsFolder(path(QStringLiteral("link-to-sub"))));
    QVERIFY(!ZBIsFolder(path(QStringLiteral("a.txt"))));
    QVERIFY(!ZBIsFolder(path(QStringLiteral("missing"))));

    // With true, folders and links to folders are listed, dot names are skipped, and full paths
    // are returned.
    const auto all = ZBVisiblePathsInFolder(mFolder->path(), true);
    QVERIFY(all.has_value());
    QCOMPARE(sorted(*all),
        sorted({ path(QStringLiteral("a.txt")), path(QStringLiteral("sub")), path(QStringLiteral("link-to-sub")),
            path(QStringLiteral("dangling")) }));
    const auto filesOnly = ZBVisiblePathsInFolder(mFolder->path(), false);
    QVERIFY(filesOnly.has_value());
    // With false, folders and links to folders are left out, but the dangling link stays because
    // it is not a folder.
    QCOMPARE(sorted(*filesOnly), sorted({ path(QStringLiteral("a.txt")), path(QStringLiteral("dangling")) }));
    // A missing folder gives nullopt, while an empty folder gives an engaged empty list.
    QVERIFY(!ZBVisiblePathsInFolder(path(QStringLiteral("missing")), true));
    QCOMPARE(ZBVisiblePathsInFolder(path(QStringLiteral("sub")), true), std::optional(QStringList()));
}

void TestZBBedrock::copyFolderContents()
{
    QVERIFY(QDir().mkpath(path(QStringLiteral("source/sub"))));
    QVERIFY(writeFile(path(QStringLiteral("source/a.txt")), "a"));
    QVERIFY(writeFile(path(QStringLiteral("source/.hidden")), "hidden"));
    QVERIFY(writeFile(path(QStringLiteral("source/sub/b.txt")), "b"));
    QVERIFY(QDir().mkdir(path(QStringLiteral("destination"))));
    QVERIFY(writeFile(path(QStringLiteral("destination/a.txt")), "old"));

    // A missing destination is not created, and the copy fails.
    QVERIFY(!ZBCopyFolderContents(path(QStringLiteral("source")), path(QStringLiteral("missing"))));
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("missing"))));
    // The source must be a folder; a missing source fails too.
    QVERIFY(!ZBCopyFolderContents(path(QStringLiteral("source/a.txt")), path(QStringLiteral("destination"))));
    QVERIFY(!ZBCopyFolderContents(path(QStringLiteral("nowhere")), path(QStringLiteral("destination"))));

    // The existing destination/a.txt is replaced, subfolders are copied, and dot names are
    // skipped.
    QVERIFY(ZBCopyFolderContents(path(QStringLiteral("source")), path(QStringLiteral("destination"))));
    QCOMPARE(readFile(path(QStringLiteral("destination/a.txt"))), QByteArray("a"));
    QCOMPARE(readFile(path(QStringLiteral("destination/sub/b.txt"))), QByteArray("b"));
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("destination/.hidden"))));

    QVERIFY(QDir().mkdir(path(QStringLiteral("only-hidden"))));
    QVERIFY(writeFile(path(QStringLiteral("only-hidden/.x")), {}));
    // With nothing visible to copy, the call succeeds even though the destination is missing,
    // unlike the failure above, so a missing destination fails only once an item has to be copied.
    QVERIFY(ZBCopyFolderContents(path(QStringLiteral("only-hidden")), path(QStringLiteral("missing"))));
}

void TestZBBedrock::fileSize()
{
    QVERIFY(writeFile(path(QStringLiteral("700")), QByteArray(700, 'x')));
    QVERIFY(writeFile(path(QStringLiteral("empty")), {}));
    QCOMPARE(ZBFileSize(path(QStringLiteral("700"))), quint64(700));
    QCOMPARE(ZBFileSize(path(QStringLiteral("empty"))), quint64(0));
    // A missing path and a null path both give 0, the same as an empty file.
    QCOMPARE(ZBFileSize(path(QStringLiteral("missing"))), quint64(0));
    QCOMPARE(ZBFileSize(QString()), quint64(0));
}

void TestZBBedrock::trashFolderFollowsXdgDataHome()
{
    {
        // An absolute XDG_DATA_HOME places the trash in its Trash subfolder.
        ScopedEnvironment dataHome("XDG_DATA_HOME", QFile::encodeName(path(QStringLiteral("data"))));
        QCOMPARE(ZBTrashFolderPath(), std::optional(path(QStringLiteral("data/Trash"))));
        // Asking for the path creates nothing.
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("data"))));
    }
    ScopedEnvironment home("HOME", QFile::encodeName(path(QStringLiteral("home"))));
    // An empty or relative XDG_DATA_HOME is ignored, and HOME/.local/share/Trash is used instead.
    for (const QByteArray &ignored : { QByteArray(), QByteArray("relative/data") }) {
        ScopedEnvironment dataHome("XDG_DATA_HOME", ignored);
        QCOMPARE(ZBTrashFolderPath(), std::optional(path(QStringLiteral("home/.local/share/Trash"))));
    }
    ScopedEnvironment noDataHome("XDG_DATA_HOME", QByteArray());
    ScopedEnvironment noHome("HOME", QByteArray());
    // With neither variable usable, there is no trash path.
    QCOMPARE(ZBTrashFolderPath(), std::optional<QString>());
}

void TestZBBedrock::trashKeepsRestorableRecords()
{
    ScopedEnvironment dataHome("XDG_DATA_HOME", QFile::encodeName(path(QStringLiteral("data"))));
    // The name contains a space, a non-ASCII letter and "%", all of which must be percent-encoded
    // in the record.
    const QString original = path(QStringLiteral("My Reports/Zürich 100%.log"));
    QVERIFY(QDir().mkdir(path(QStringLiteral("My Reports"))));
    QVERIFY(writeFile(original, "crash"));
    // One second earlier, because the record's date has no fraction of a second.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);

    QVERIFY(ZBMoveFileToTrash(original));
    QVERIFY(!QFileInfo::exists(original));
    const QString trash = path(QStringLiteral("data/Trash"));
    // The item keeps its own name under files/.
    QCOMPARE(readFile(trash + QStringLiteral("/files/Zürich 100%.log")), QByteArray("crash"));
    // The trash folder and both of its subfolders are created with mode 0700.
    for (const QString &folder : { trash, trash + QStringLiteral("/files"), trash + QStringLiteral("/info") })
        QCOMPARE(permissionsOf(folder), 0700);

    // Three lines, each ending in "\n", split into four parts; the last part is empty.
    const QList<QByteArray> record = readFile(trash + QStringLiteral("/info/Zürich 100%.log.trashinfo")).split('\n');
    QCOMPARE(record.size(), 4);
    QCOMPARE(record.at(0), QByteArray("[Trash Info]"));
    QVERIFY(record.at(1).startsWith("Path="));
    const QByteArray encodedPath = record.at(1).sliced(5);
    // Only unreserved characters, "/" and "%" escapes may appear, so the space, ü and the literal
    // "%" must all be encoded.
    QVERIFY2(
        QRegularExpression(QStringLiteral("^[A-Za-z0-9/%._~-]+$")).match(QString::fromLatin1(encodedPath)).hasMatch(),
        encodedPath.constData());
    // Decoding gives back the cleaned absolute original path.
    QCOMPARE(QString::fromUtf8(QByteArray::fromPercentEncoding(encodedPath)), QDir::cleanPath(original));
    QVERIFY(record.at(2).startsWith("DeletionDate="));
    const QByteArray date = record.at(2).sliced(13);
    // The date has the form YYYY-MM-DDThh:mm:ss, with no fraction and no zone.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$"))
                 .match(QString::fromLatin1(date))
                 .hasMatch(),
        date.constData());
    const QDateTime deleted = QDateTime::fromString(QString::fromLatin1(date), Qt::ISODate);
    // The date must fall between one second before the move and one second after it.
    QVERIFY(deleted >= before && deleted <= QDateTime::currentDateTime().addSecs(1));
    QCOMPARE(record.at(3), QByteArray());
}

void TestZBBedrock::trashNamesClashesUniquely()
{
    ScopedEnvironment dataHome("XDG_DATA_HOME", QFile::encodeName(path(QStringLiteral("data"))));
    const QString trash = path(QStringLiteral("data/Trash"));
    // The same name is trashed twice with different content.
    for (const QByteArray content : { "first", "second" }) {
        QVERIFY(writeFile(path(QStringLiteral("x.log")), content));
        QVERIFY(ZBMoveFileToTrash(path(QStringLiteral("x.log"))));
    }
    QCOMPARE(readFile(trash + QStringLiteral("/files/x.log")), QByteArray("first"));
    // The second item becomes "x 2.log", and its record is named after that new name.
    QCOMPARE(readFile(trash + QStringLiteral("/files/x 2.log")), QByteArray("second"));
    QVERIFY(QFileInfo::exists(trash + QStringLiteral("/info/x 2.log.trashinfo")));

    // A record left without its item still claims the name.
    QVERIFY(writeFile(trash + QStringLiteral("/info/y.log.trashinfo"), "[Trash Info]\n"));
    // This time the item is a folder, and the orphan record above makes it move to "y 2.log".
    QVERIFY(QDir().mkpath(path(QStringLiteral("y.log/inside"))));
    QVERIFY(ZBMoveFileToTrash(path(QStringLiteral("y.log"))));
    QVERIFY(ZBIsFolder(trash + QStringLiteral("/files/y 2.log/inside")));
    QVERIFY(QFileInfo::exists(trash + QStringLiteral("/info/y 2.log.trashinfo")));
    // The orphan record is left untouched.
    QCOMPARE(readFile(trash + QStringLiteral("/info/y.log.trashinfo")), QByteArray("[Trash Info]\n"));
}

void TestZBBedrock::trashFailureLeavesItemInPlace()
{
    QVERIFY(writeFile(path(QStringLiteral("report.txt")), "report"));
    QVERIFY(writeFile(path(QStringLiteral("not-a-folder")), {}));
    {
        // XDG_DATA_HOME points at a regular file, so no trash folder can be made under it.
        ScopedEnvironment dataHome("XDG_DATA_HOME", QFile::encodeName(path(QStringLiteral("not-a-folder"))));
        QVERIFY(!ZBMoveFileToTrash(path(QStringLiteral("report.txt"))));
    }
    // The failed move leaves the item where it was.
    QCOMPARE(readFile(path(QStringLiteral("report.txt"))), QByteArray("report"));

    ScopedEnvironment dataHome("XDG_DATA_HOME", QFile::encodeName(path(QStringLiteral("data"))));
    // A missing path and a null path fail.
    QVERIFY(!ZBMoveFileToTrash(path(QStringLiteral("missing.txt"))));
    QVERIFY(!ZBMoveFileToTrash(QString()));
    // No record is written for either; value_or also accepts an info folder that was never
    // created.
    QCOMPARE(
        ZBBedrock::zbSimpleArrayOfFilenamesInFolder(path(QStringLiteral("data/Trash/info"))).value_or(QStringList()),
        QStringList());
}

// Builds a main that runs without a GUI application; the .moc include that follows is needed for
// the Q_OBJECT class declared in this file.
QTEST_GUILESS_MAIN(TestZBBedrock)
#include "tst_zbbedrock.moc"
