#pragma once

#include "ZBRESTCall.h"

#include <QStringList>

// An HTML-form style upload: a POST whose multipart/form-data body grows by one
// named text or file section per call and is closed when the message is built.
// Beside the body it keeps a readable log of the sections, with file contents
// as a hexadecimal dump of their first bytes.
class ZBWebFormPostingCall : public ZBRESTCall
{
    Q_OBJECT
public:
    // Longer than the 70 characters multipart allows, and sent unchanged all
    // the same: report servers have always received exactly this text.
    static const QString fixedBoundary;
    // File bytes shown in the log; the body carries them all.
    static constexpr quint64 loggedFileByteCount = 1024;

    explicit ZBWebFormPostingCall(const QUrl &url, QObject *parent = nullptr);

    const QString &boundaryString() const { return mBoundaryString; }
    // Applies to sections added later and to the closing delimiter.
    void setBoundaryString(const QString &boundary);

    // Names, file names, types and values go in verbatim, encoded as UTF-8.
    void addStringFormSection(const QString &name, const QString &value);
    // A null MIME type leaves out the Content-Type line; null data is empty.
    void addFileFormSection(
        const QString &name, const QString &fileName, const QString &mimeType, const QByteArray &fileData);

    // Closes the body, once per run, and builds the message with it.
    void createRequest() override;
    // The log of the sections, not the body read as text.
    std::optional<QString> stringForLoggingRequestContent() const override;

private:
    void appendToFormData(const QString &text);

    QString mBoundaryString;
    QByteArray mFormData;
    // Kept as pieces so that a value shares the caller's text instead of being
    // copied into one growing text; joined when the log is asked for.
    QStringList mFormDataLogPieces;
};
