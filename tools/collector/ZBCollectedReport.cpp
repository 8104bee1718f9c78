/*
 * Builds a report from validated, UTF-8 decoded form sections or from stored values, and writes it
 * as indented JSON. mFields keeps one string per entry of fieldNames at the same index, so field()
 * and toJson() find values by position.
 */
#include "ZBCollectedReport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

const QStringList ZBCollectedReport::fieldNames = {
    QStringLiteral("userNotes"),
    QStringLiteral("crashLog"),
    QStringLiteral("consoleLog"),
    QStringLiteral("userEmail"),
};

std::optional<ZBCollectedReport> ZBCollectedReport::fromFormSections(
    const QMultiHash<QString, QByteArray> &sections, const QDateTime &received, QString *problem)
{
    ZBCollectedReport report;
    report.mReceived = received;
    for (const QString &name : fieldNames) {
        const auto count = sections.count(name);
        // A duplicated field, such as two "crashLog" sections, is rejected rather than one being
        // picked.
        if (count != 1) {
            *problem = count == 0 ? QStringLiteral("the field \"%1\" is missing").arg(name)
                                  : QStringLiteral("the field \"%1\" is given %2 times").arg(name).arg(count);
            return std::nullopt;
        }
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder(sections.value(name));
        if (decoder.hasError()) {
            *problem = QStringLiteral("the field \"%1\" is not UTF-8 text").arg(name);
            return std::nullopt;
        }
        report.mFields.append(std::move(text));
    }
    return report;
}

ZBCollectedReport ZBCollectedReport::fromStored(
    const QStringList &fields, const QDateTime &received, const QString &symbolizedCrashLog)
{
    ZBCollectedReport report;
    report.mFields = fields;
    report.mReceived = received;
    report.mSymbolizedCrashLog = symbolizedCrashLog;
    return report;
}

QString ZBCollectedReport::field(const QString &name) const
{
    // An unknown name gives indexOf -1, and value(-1) returns an empty QString.
    return mFields.value(fieldNames.indexOf(name));
}

QByteArray ZBCollectedReport::toJson(const QString &identifier) const
{
    QJsonObject object {
        { QStringLiteral("id"), identifier },
        { QStringLiteral("received"), mReceived.toUTC().toString(Qt::ISODateWithMs) },
    };
    // at() requires mFields to hold one entry per name, which fromStored does not check.
    for (qsizetype i = 0; i < fieldNames.size(); ++i)
        object.insert(fieldNames.at(i), mFields.at(i));
    // A null string leaves the key out, while an empty but non-null one is written as "".
    if (!mSymbolizedCrashLog.isNull())
        object.insert(QStringLiteral("symbolizedCrashLog"), mSymbolizedCrashLog);
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}
