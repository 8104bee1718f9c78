/*
 * Picks an icon for a path in falling order: a .desktop entry's Icon value (a theme name or an
 * absolute file), the file itself when Qt recognises it as an image, then its MIME type's theme
 * icon.
 */
#include "ZBHostIcon.h"

#include "ZBKeyFile.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QMimeDatabase>

namespace {

QIcon iconOfDesktopEntry(const QString &path)
{
    const std::optional<QString> name
        = ZBKeyFile::stringValue(path, QStringLiteral("Desktop Entry"), QStringLiteral("Icon"));
    if (!name || name->isEmpty())
        return QIcon();
    // The desktop entry format allows an absolute file in place of a theme name.
    if (QFileInfo(*name).isAbsolute())
        return QFileInfo::exists(*name) ? QIcon(*name) : QIcon();
    return QIcon::fromTheme(*name);
}

QIcon iconOfFileType(const QFileInfo &file)
{
    const QMimeType type = QMimeDatabase().mimeTypeForFile(file);
    // A missing specific type icon falls back to the generic one; when the theme has neither, the
    // platform's file icon provider answers.
    QIcon icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
    if (icon.isNull())
        icon = QFileIconProvider().icon(file);
    return icon;
}

} // namespace

QIcon ZBHostIcon::iconForFile(const QString &path)
{
    const QFileInfo file(path);
    if (path.isEmpty() || !file.exists())
        return QIcon();
    // An entry without a usable Icon falls through to the later checks.
    if (file.isFile() && file.suffix() == QLatin1String("desktop")) {
        QIcon icon = iconOfDesktopEntry(path);
        if (!icon.isNull())
            return icon;
    }
    if (file.isFile() && !QImageReader::imageFormat(path).isEmpty())
        return QIcon(path);
    return iconOfFileType(file);
}
