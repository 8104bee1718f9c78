/*
 * Checks ZBHostIcon::iconForFile against a private icon theme and against files the test writes
 * into a temporary folder. initTestCase must run first: it points Qt's theme search at that
 * folder, so a theme name in a desktop entry resolves to a known blue image. Each data row pairs a
 * path with a colour. A real colour is expected at the centre of the 48x48 pixmap. An invalid
 * colour accepts any non-null icon. Transparent means no icon may come back.
 */
#include "ZBHostIcon.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

// Solid-colour images let each case be recognised by a single pixel, since QIcon does not reveal
// where an icon came from.
class TestZBHostIcon : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void iconForTheHostsFile_data();
    void iconForTheHostsFile();

private:
    // Creates missing parent folders before saving, then returns the path unchanged so a data row
    // can use the call as its value.
    QString writeImage(const QString &path, const QColor &colour);
    // A file that fails to open is left unwritten; the path is returned either way.
    QString writeText(const QString &path, const QByteArray &text);
    // Holds the theme and every row's files; it lives as long as the test object, so files written
    // in the _data function still exist when each row runs.
    QTemporaryDir mRoot;
};

QString TestZBHostIcon::writeImage(const QString &path, const QColor &colour)
{
    QDir().mkpath(QFileInfo(path).path());
    QImage image(48, 48, QImage::Format_ARGB32);
    image.fill(colour);
    image.save(path, "PNG");
    return path;
}

QString TestZBHostIcon::writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(text);
    return path;
}

void TestZBHostIcon::initTestCase()
{
    // A theme of our own, so the result does not depend on the machine's icons.
    const QString themes = mRoot.filePath(QStringLiteral("icons"));
    QDir().mkpath(themes + QStringLiteral("/hicolor"));
    // The theme lists one fixed-size 48x48 folder, so a 48x48 request for acme-editor finds the
    // blue image written next.
    writeText(themes + QStringLiteral("/hicolor/index.theme"),
        "[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps\n\n[48x48/apps]\nSize=48\nType=Fixed\n");
    writeImage(themes + QStringLiteral("/hicolor/48x48/apps/acme-editor.png"), Qt::blue);
    // Only this folder is searched, so no system theme can supply acme-editor.
    QIcon::setThemeSearchPaths({ themes });
    QIcon::setThemeName(QStringLiteral("hicolor"));
}

void TestZBHostIcon::iconForTheHostsFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QColor>("expected"); // invalid: some icon; transparent: none

    const QString image = writeImage(mRoot.filePath(QStringLiteral("editor.png")), Qt::red);
    const QString absoluteIcon = writeImage(mRoot.filePath(QStringLiteral("share/editor-green.png")), Qt::green);
    QTest::newRow("image file as itself") << image << QColor(Qt::red);
    // The localised Icon[de] key comes before the plain Icon key; the expected green shows that
    // the plain key's absolute path is the one used.
    QTest::newRow("desktop entry naming an image file") << writeText(mRoot.filePath(QStringLiteral("editor.desktop")),
        "[Desktop Entry]\nName=Editor\nIcon[de]=nothing\nIcon=" + absoluteIcon.toUtf8() + "\nExec=editor\n")
                                                        << QColor(Qt::green);
    // A comment and an Icon key in another group come first, and the key has spaces round '=';
    // blue shows that only the [Desktop Entry] Icon counts and that its value is trimmed.
    QTest::newRow("desktop entry naming a theme icon") << writeText(mRoot.filePath(QStringLiteral("themed.desktop")),
        "# comment\n[Desktop Action New]\nIcon=other\n[Desktop Entry]\nIcon = acme-editor\n")
                                                       << QColor(Qt::blue);
    // An invalid QColor: the icon must exist, but its pixels are not checked, since the file
    // type's icon depends on the platform.
    QTest::newRow("desktop entry without an icon: its file type's")
        << writeText(mRoot.filePath(QStringLiteral("plain.desktop")), "[Desktop Entry]\nName=Plain\n") << QColor();
    QTest::newRow("executable: its file type's") << QStringLiteral("/bin/sleep") << QColor();
    QTest::newRow("folder: its file type's") << mRoot.path() << QColor();
    QTest::newRow("missing file: none") << mRoot.filePath(QStringLiteral("missing.desktop")) << QColor(Qt::transparent);
    QTest::newRow("no path: none") << QString() << QColor(Qt::transparent);
}

void TestZBHostIcon::iconForTheHostsFile()
{
    QFETCH(QString, path);
    QFETCH(QColor, expected);
    const QIcon icon = ZBHostIcon::iconForFile(path);
    // Transparent marks the rows where no icon may come back.
    if (expected == QColor(Qt::transparent)) {
        QVERIFY(icon.isNull());
        return;
    }
    QVERIFY(!icon.isNull());
    // Requested at the theme's own size, so the centre pixel 24,24 belongs to the image that was
    // written.
    const QImage image = icon.pixmap(QSize(48, 48)).toImage();
    QVERIFY(!image.isNull());
    // An invalid expected colour skips the pixel check.
    if (expected.isValid())
        QCOMPARE(image.pixelColor(24, 24), expected);
}

QTEST_MAIN(TestZBHostIcon)
#include "tst_zbhosticon.moc"
