#include "ZBDemangler.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

#include <cstdlib>
#include <cxxabi.h>
#include <memory>

QString ZBDemangler::demangled(const QByteArray &name)
{
    // Only names of the Itanium C++ ABI: __cxa_demangle also takes a bare type name ("i" is "int").
    if (!name.startsWith("_Z"))
        return QString::fromUtf8(name);
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> readable(
        abi::__cxa_demangle(name.constData(), nullptr, nullptr, &status), &std::free);
    return status == 0 && readable ? QString::fromUtf8(readable.get()) : QString::fromUtf8(name);
}

QString ZBDemangler::withDemangledFrames(const QString &crashLog)
{
    // The function's offset is there when the client library wrote the frame, not when systemd-coredump did.
    static const QRegularExpression frameName(
        QStringLiteral(R"(^(#\d+ +0x[0-9a-f]+ )(_Z\S+)( (?:\+ \d+ )?\())"), QRegularExpression::MultilineOption);
    QString result;
    result.reserve(crashLog.size());
    qsizetype copied = 0;
    for (QRegularExpressionMatchIterator frames = frameName.globalMatch(crashLog); frames.hasNext();) {
        const QRegularExpressionMatch frame = frames.next();
        result += QStringView(crashLog).mid(copied, frame.capturedStart(2) - copied);
        result += demangled(frame.captured(2).toUtf8());
        copied = frame.capturedEnd(2);
    }
    result += QStringView(crashLog).mid(copied);
    return result;
}
