/*
 * Parses text into a URL in Qt's tolerant mode, and splits form-encoded text into a map from names
 * to values. formDecoded decodes both names and values.
 */
#include "ZBURLExtras.h"

#include <QUrl>

namespace {

QString formDecoded(QString component)
{
    // The plus must become a space before percent-decoding; otherwise an encoded %2B would decode
    // to a plus and then wrongly turn into a space.
    component.replace(QLatin1Char('+'), QLatin1Char(' '));
    return QUrl::fromPercentEncoding(component.toUtf8());
}

} // namespace

std::optional<QUrl> ZBURLExtras::zbURLWithUnicodeString(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    const QUrl url(text, QUrl::TolerantMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

QMap<QString, QString> ZBURLExtras::keyValueDictionaryFromURLEncodedString(const QString &text)
{
    QMap<QString, QString> dictionary;
    // Doubled or trailing ampersands are skipped. Splitting at the first equals sign keeps any
    // later ones in the value, so a=b=c maps a to b=c.
    for (const QString &pair : text.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const qsizetype equals = pair.indexOf(QLatin1Char('='));
        if (equals < 0)
            dictionary.insert(formDecoded(pair), QString());
        else
            dictionary.insert(formDecoded(pair.left(equals)), formDecoded(pair.mid(equals + 1)));
    }
    return dictionary;
}
