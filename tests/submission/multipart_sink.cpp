// A report server for tests and benchmarks: cpp-httplib receives each POST and
// parses its multipart/form-data body with its own parser. For every request
// one JSON line goes to standard output: the method, the content type, the
// body length and each part (name, file name, content type, size and, unless
// --sizes-only, the content in base64). The answer has the status and body the
// request asks for in its query: ?status=500&reply=text.
//
// Usage: zb_multipart_sink [--sizes-only]. The first line on standard output
// is the port it listens on, on 127.0.0.1.

#include <httplib.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

QString text(const std::string &bytes)
{
    return QString::fromStdString(bytes);
}

QJsonObject describe(const httplib::Request &request, bool sizesOnly)
{
    QJsonArray parts;
    for (const auto &[name, part] : request.files) {
        QJsonObject item {
            { QStringLiteral("name"), text(part.name) },
            { QStringLiteral("filename"), text(part.filename) },
            { QStringLiteral("contentType"), text(part.content_type) },
            { QStringLiteral("size"), qint64(part.content.size()) },
        };
        if (!sizesOnly) {
            const QByteArray content(part.content.data(), qsizetype(part.content.size()));
            item.insert(QStringLiteral("base64"), QString::fromLatin1(content.toBase64()));
        }
        parts.append(item);
    }
    return QJsonObject {
        { QStringLiteral("method"), text(request.method) },
        { QStringLiteral("path"), text(request.path) },
        { QStringLiteral("contentType"), text(request.get_header_value("Content-Type")) },
        { QStringLiteral("contentLength"), text(request.get_header_value("Content-Length")) },
        { QStringLiteral("bodySize"), qint64(request.body.size()) },
        { QStringLiteral("multipart"), request.is_multipart_form_data() },
        { QStringLiteral("parts"), parts },
    };
}

} // namespace

int main(int argc, char **argv)
{
    const bool sizesOnly = argc > 1 && std::strcmp(argv[1], "--sizes-only") == 0;
    std::mutex outputLock;
    httplib::Server server;
    server.Post(".*", [&](const httplib::Request &request, httplib::Response &response) {
        const QByteArray line = QJsonDocument(describe(request, sizesOnly)).toJson(QJsonDocument::Compact);
        {
            const std::lock_guard<std::mutex> guard(outputLock);
            std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
        }
        response.status = request.has_param("status") ? std::stoi(request.get_param_value("status")) : 200;
        if (request.has_param("reply"))
            response.set_content(request.get_param_value("reply"), "text/plain; charset=utf-8");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::fprintf(stderr, "zb_multipart_sink: cannot listen on 127.0.0.1\n");
        return 1;
    }
    std::printf("%d\n", port);
    std::fflush(stdout);
    return server.listen_after_bind() ? 0 : 1;
}
