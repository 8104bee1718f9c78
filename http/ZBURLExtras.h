#pragma once

#include <QMap>
#include <QString>

#include <optional>

class QUrl;

// Conversions between texts and URLs that the HTTP client offers its callers.
class ZBURLExtras
{
public:
    // A URL from a text that may hold characters URLs do not allow (they are
    // percent-encoded); absent for a null or empty text or one that is no URL.
    static std::optional<QUrl> zbURLWithUnicodeString(const QString &text);
    // name=value pairs joined by ampersands, percent-decoded, "+" read as a
    // space; a repeated name keeps its last value, a pair without "=" has an
    // empty value.
    static QMap<QString, QString> keyValueDictionaryFromURLEncodedString(const QString &text);
};
