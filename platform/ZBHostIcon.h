#pragma once

class QIcon;
class QString;

// The workspace's icon for a host's file: a .desktop entry's Icon=, an image
// file as itself, else the icon of the file's type.
class ZBHostIcon
{
public:
    // A null icon when nothing exists at the path.
    static QIcon iconForFile(const QString &path);
};
