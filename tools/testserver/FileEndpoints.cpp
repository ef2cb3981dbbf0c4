/*
 * Serves stored files over HTTPS. fileRequest cuts the id out of the target, rules out bad and
 * removed ids, and picks a handler by method. Uploads go into FileStore piece by piece as the body
 * arrives, while the other methods get an answer built in full at once. The store's test knobs can
 * stall an upload or cut a download short.
 */
#include "tools/testserver/FileEndpoints.h"

#include "tools/testserver/FileStore.h"
#include "tools/testserver/TestServer.h"

#include <QRegularExpression>
#include <QUrl>

#include <memory>

namespace {

constexpr int tailLength = 31;

HttpReply reply(int status)
{
    HttpReply result;
    result.status = status;
    return result;
}

std::unique_ptr<HttpHandler> fixed(const HttpReply &answer)
{
    return std::make_unique<HttpFixedReply>(answer);
}

// The first number of "bytes A-B/S" or "bytes=N-"; -1 when there is none.
qint64 firstNumber(const QByteArray &value)
{
    // "bytes 500-999/2000" and "bytes=500-" both give 500; "bytes=-500" gives -1, as digits must
    // come before the dash.
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("^bytes[ =](\\d+)-"))
                                              .match(QString::fromLatin1(value));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

class Upload : public HttpHandler
{
public:
    Upload(FileStore &store, QString id, qint64 offset)
        : m_store(store), m_id(std::move(id)), m_offset(offset)
    {
        // Writing no bytes cuts the file to the offset before any body arrives. With 100 bytes
        // held, offset 60 keeps 60, while 120 is refused and changes nothing in them.
        m_accepted = m_store.write(m_id, m_offset, nullptr, 0);
    }

    bool body(const char *data, std::size_t size) override
    {
        // A refused body is read to its end and dropped, so that finish can answer 416.
        if (!m_accepted)
            return true;
        m_store.append(m_id, data, static_cast<qint64>(size));
        // The limit is tested after the whole piece is stored: with a limit of 1000, 900 held and
        // 200 arriving, 1100 are held when reading stops.
        return m_store.pauseUploadsAt < 0 || m_store.data(m_id).size() < m_store.pauseUploadsAt;
    }

    HttpReply finish() override { return reply(m_accepted ? 200 : 416); }

private:
    FileStore &m_store;
    QString m_id;
    qint64 m_offset;
    bool m_accepted = false;
};

std::unique_ptr<HttpHandler> head(const QByteArray &data)
{
    HttpReply answer;
    answer.headers.append({"Range", "bytes=" + QByteArray::number(data.size()) + "-"});
    answer.headers.append({"Tail", data.right(tailLength).toBase64()});
    return fixed(answer);
}

std::unique_ptr<HttpHandler> download(const FileStore &store, const QByteArray &data, const QByteArray &range)
{
    HttpReply answer;
    answer.sendOnly = store.cutDownloadsAt;
    answer.holdOpen = store.holdCutDownloads;
    if (range.isEmpty() || store.ignoreDownloadRanges) {
        answer.body = data;
        return fixed(answer);
    }
    const qint64 from = firstNumber(range);
    // A start equal to the size is allowed and gives an empty body; an unreadable range arrives as
    // -1 and is refused.
    if (from < 0 || from > data.size())
        return fixed(reply(416));
    answer.status = 206;
    // For 100 bytes from 40 this is "bytes 40-99/100" with a 60-byte body. qMax keeps the end from
    // falling below the start when nothing is left.
    answer.headers.append({"Content-Range", QByteArray("bytes ") + QByteArray::number(from) + "-"
                                                + QByteArray::number(qMax<qint64>(data.size() - 1, from)) + "/"
                                                + QByteArray::number(data.size())});
    answer.body = data.mid(static_cast<int>(from));
    return fixed(answer);
}

std::unique_ptr<HttpHandler> fileRequest(ServerState &state, const HttpRequestHead &request)
{
    QByteArray path = request.target.mid(int(sizeof("/file/")) - 1);
    // The query is cut off before decoding, so an encoded question mark stays part of the id. The
    // slash check follows decoding, so it also catches an encoded slash.
    path = path.left(path.indexOf('?') < 0 ? path.size() : path.indexOf('?'));
    const QString id = QUrl::fromPercentEncoding(path);
    FileStore &store = state.part<FileStore>();
    if (id.isEmpty() || id.contains(QLatin1Char('/')))
        return fixed(reply(400));
    // Checked ahead of the method, so an upload cannot bring a removed id back.
    if (store.removed(id))
        return fixed(reply(410));

    if (request.method == "POST") {
        const QByteArray range = request.header("content-range");
        // Without a readable "Content-Range" the upload starts at 0 and replaces what was held.
        return std::make_unique<Upload>(store, id, range.isEmpty() ? 0 : qMax<qint64>(firstNumber(range), 0));
    }
    // Comes after POST, which may create the file.
    if (!store.contains(id))
        return fixed(reply(404));
    if (request.method == "HEAD")
        return head(store.data(id));
    if (request.method == "GET")
        return download(store, store.data(id), request.header("range"));
    return fixed(reply(405));
}

} // namespace

void registerFileEndpoints(TestServer &server)
{
    server.registerHttpRoute("/file/", fileRequest);
}
