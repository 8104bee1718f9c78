#pragma once

#include "ZBRESTCall.h"

#include <QStringList>

// An HTML-form style upload: a POST whose multipart/form-data body grows by one
// named text or file section per call and is closed when the message is built.
// Beside the body it keeps a readable log of the sections, with file contents
// as a hexadecimal dump of their first bytes.
//
// No content can end a section early: when the body holds the boundary's
// delimiter anywhere but on the call's own delimiter lines, the message goes out
// with a random boundary instead. After sending, postData() and the request's
// Content-Type header are exactly what went on the wire.
class ZBWebFormPostingCall : public ZBRESTCall
{
    Q_OBJECT
public:
    // Longer than the 70 characters multipart allows, and sent unchanged all
    // the same: report servers have always received exactly this text.
    static const QString fixedBoundary;
    // What a new call starts with: the fixed boundary, or a random one that
    // parsers enforcing RFC 2046 accept.
    enum class BoundaryStyle { Fixed, RFC2046 };
    static BoundaryStyle defaultBoundaryStyle();
    static void setDefaultBoundaryStyle(BoundaryStyle style);
    // A new random boundary of RFC 2046's characters, well within its 70.
    static QString randomConformantBoundary();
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

    // Closes the body, once per run, and builds the message with it; first
    // replaces a boundary that the content contains.
    void createRequest() override;
    // The log of the sections, not the body read as text.
    std::optional<QString> stringForLoggingRequestContent() const override;

private:
    // Where one of the call's own delimiter lines starts ("--" and the boundary),
    // and the log piece that shows it (-1 for a closing delimiter).
    struct Delimiter
    {
        qsizetype offset = 0;
        qsizetype logPiece = -1;
    };

    // Appends text that begins with a delimiter line and records that line.
    void appendStartingAtDelimiter(const QString &text, qsizetype logPiece);
    void appendToFormData(const QString &text);
    bool contentHoldsDelimiter() const;
    void replaceBoundary(const QString &boundary);

    QString mBoundaryString;
    QByteArray mFormData;
    // The delimiters written with the current boundary, in body order.
    QList<Delimiter> mDelimiters;
    // Kept as pieces so that a value shares the caller's text instead of being
    // copied into one growing text; joined when the log is asked for.
    QStringList mFormDataLogPieces;
};
