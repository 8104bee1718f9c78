#pragma once

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QUrl>
#include <QUrlQuery>

#include <optional>

// The cpp-httplib report server (zb_multipart_sink), or another that speaks
// the same way, as a child process on 127.0.0.1: started on a port of the
// system's choosing, stopped with the object. Each report it parsed comes back
// as one JSON object.
class MultipartSink
{
public:
    explicit MultipartSink(const QStringList &arguments = {})
        : MultipartSink(QCoreApplication::applicationDirPath() + QStringLiteral("/zb_multipart_sink"), arguments)
    { }
    MultipartSink(const QString &program, const QStringList &arguments)
    {
        m_process.setProgram(program);
        m_process.setArguments(arguments);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        if (m_process.waitForStarted() && waitForLine())
            m_port = m_process.readLine().trimmed().toUShort();
    }
    ~MultipartSink()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    MultipartSink(const MultipartSink &) = delete;
    MultipartSink &operator=(const MultipartSink &) = delete;

    bool isListening() const { return m_port != 0; }
    quint16 port() const { return m_port; }

    // The address of a report that the sink answers with this status and text.
    QUrl url(int status = 200, const std::optional<QString> &reply = std::nullopt) const
    {
        QUrl url;
        url.setScheme(QStringLiteral("http"));
        url.setHost(QStringLiteral("127.0.0.1"));
        url.setPort(m_port);
        url.setPath(QStringLiteral("/report"));
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("status"), QString::number(status));
        if (reply)
            query.addQueryItem(QStringLiteral("reply"), QString::fromLatin1(QUrl::toPercentEncoding(*reply)));
        url.setQuery(query);
        return url;
    }

    // The next report the sink parsed; absent when none came in time.
    std::optional<QJsonObject> nextReport(int timeoutMs = 10000)
    {
        if (!m_process.canReadLine() && !waitForLine(timeoutMs))
            return std::nullopt;
        return QJsonDocument::fromJson(m_process.readLine()).object();
    }

    // Parts by field name, content decoded from base64.
    static QMap<QString, QByteArray> contents(const QJsonObject &report)
    {
        QMap<QString, QByteArray> fields;
        for (const QJsonValue &part : report.value(QStringLiteral("parts")).toArray()) {
            const QJsonObject item = part.toObject();
            fields.insert(item.value(QStringLiteral("name")).toString(),
                QByteArray::fromBase64(item.value(QStringLiteral("base64")).toString().toLatin1()));
        }
        return fields;
    }

    static QStringList names(const QJsonObject &report)
    {
        QStringList names;
        for (const QJsonValue &part : report.value(QStringLiteral("parts")).toArray())
            names += part.toObject().value(QStringLiteral("name")).toString();
        return names;
    }

private:
    bool waitForLine(int timeoutMs = 10000)
    {
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(timeoutMs))
                return false;
        }
        return true;
    }

    QProcess m_process;
    quint16 m_port = 0;
};
