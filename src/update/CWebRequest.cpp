/*
 * Sends a single HTTP request and blocks until its answer can be used. Prepare and SetBody come
 * first; then Post collects a short text, while OpenForRead hands the open answer to a
 * CWebResponse for reading piece by piece. Both go through Begin, which resets the results of the
 * previous request and checks the address, and both wait through WaitForReply, where the cancel
 * token can end them. Status and Error describe the latest request.
 */
#include "update/CWebRequest.h"

#include "update/ReplyWait.h"
#include "update/UpdateAnswerReader.h"
#include "update/UpdateCancel.h"

#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace {

constexpr quint16 DefaultPort = 80;
// What Qt may hold of an answer ahead of its reader: a file goes to the
// disk, and a check's text is taken, as it comes instead of piling up.
constexpr qint64 ReadBufferSize = 64 * 1024;
constexpr qint64 ReadChunkSize = 4096;

// Asks for the system's proxy per request, so the choice can depend on the address being opened.
class SystemProxyFactory : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override { return systemProxyForQuery(query); }
};

std::unique_ptr<QNetworkAccessManager> OpenSession()
{
    auto manager = std::make_unique<QNetworkAccessManager>();
    // The manager takes ownership of the factory.
    manager->setProxyFactory(new SystemProxyFactory);
    return manager;
}

// Expects headerText to be one "Name: value" line as Prepare sets it. The text before the colon
// becomes the name; trimming the rest takes off the blank and the closing CR LF, which must not
// end up inside a header value.
QNetworkRequest MakeRequest(const QUrl& url, const QString& headerText, int timeoutMs)
{
    QNetworkRequest request(url);
    const qsizetype colon = headerText.indexOf(u':');
    request.setRawHeader(headerText.left(colon).toLatin1(), headerText.mid(colon + 1).trimmed().toLatin1());
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("tarnwell"));
    // The length test compares the announced length with the bytes as sent.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // This bounds the time without any transfer, not the whole request, so a slow but steady
    // download can run longer than timeoutMs.
    request.setTransferTimeout(timeoutMs);
    return request;
}

// Qt hands the size to its HTTP thread only once the request is under way
// there; set before, it would bound nothing.
void LimitReadBuffer(QNetworkReply* reply)
{
    reply->setReadBufferSize(ReadBufferSize);
    QObject::connect(reply, &QNetworkReply::socketStartedConnecting, reply, [reply] { reply->setReadBufferSize(ReadBufferSize); });
    QObject::connect(reply, &QNetworkReply::requestSent, reply, [reply] { reply->setReadBufferSize(ReadBufferSize); });
}

// Gives 0 until the status line has arrived, because an absent attribute converts to 0. The waits
// below use that as their test for an answer.
quint32 HttpStatus(const QNetworkReply& reply)
{
    return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toUInt();
}

// A server's refusal reads like "HTTP 404 Not Found". Trimming removes the blank left over when
// the server sends no reason phrase. With status 0 no answer came, and the network error's own
// text is used.
QString FailureText(const QNetworkReply& reply)
{
    const quint32 status = HttpStatus(reply);
    if (status != 0)
        return QStringLiteral("HTTP %1 %2").arg(status).arg(reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()).trimmed();
    return reply.errorString();
}

} // namespace

void CWebRequest::Prepare()
{
    HeaderText = QStringLiteral("CONTENT-TYPE: application/x-www-form-urlencoded\r\n");
    Port = DefaultPort;
}

void CWebRequest::SetBody(const QString& text)
{
    Body = text;
}

void CWebRequest::SetTimeout(int milliseconds)
{
    TimeoutMs = milliseconds;
}

void CWebRequest::SetCancel(UpdateCancel* cancel)
{
    Cancel = cancel;
}

bool CWebRequest::Begin(const QString& address, QUrl& url)
{
    // Runs on each request, even one whose address is then refused, so SetBody has to be called
    // again before a further request or the body loses another character. An empty body stays
    // empty.
    Body.remove(0, 1);
    Response.clear();
    Status = 0;
    Error.clear();
    url = QUrl(address);
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        Error = QStringLiteral("not a web address: ") + address;
        return false;
    }
    // A port written in the address wins; otherwise https gives 443 and http 80.
    Port = quint16(url.port(scheme == QLatin1String("https") ? 443 : DefaultPort));
    return true;
}

bool CWebRequest::Post(const QString& address)
{
    QUrl url;
    if (!Begin(address, url))
        return false;
    // Declared before the reply so that it is destroyed after it. The manager is the reply's
    // parent and would otherwise delete it first, leaving the unique_ptr to delete it a second
    // time.
    const auto session = OpenSession();
    const std::unique_ptr<QNetworkReply> reply(session->post(MakeRequest(url, HeaderText, TimeoutMs), Body.toUtf8()));
    LimitReadBuffer(reply.get());
    QNetworkReply* const answer = reply.get();
    if (!WaitForReply(*answer, Cancel, [answer] { return HttpStatus(*answer) != 0; })) {
        Error = QStringLiteral("cancelled");
        return false;
    }
    Status = HttpStatus(*answer);
    // A status of 0 also ends here: the request finished without any answer.
    if (Status != 200) {
        Error = FailureText(*answer);
        return false;
    }
    // Read as it comes and given up once the text is full, whatever the
    // server still has to send. A read error after the status leaves the
    // text read so far, as any unusable answer.
    UpdateAnswerReader text;
    char buffer[ReadChunkSize];
    for (;;) {
        if (!WaitForReply(*answer, Cancel, [answer] { return answer->bytesAvailable() > 0; })) {
            Error = QStringLiteral("cancelled");
            return false;
        }
        const qint64 count = answer->read(buffer, sizeof buffer);
        if (count <= 0)
            break;
        // The reader refuses more once it is full. That counts as success: the transfer is aborted
        // and the text gathered so far becomes the response.
        if (!text.Feed(QByteArrayView(buffer, count))) {
            answer->abort();
            break;
        }
    }
    Response = text.Text();
    return true;
}

std::unique_ptr<CWebResponse> CWebRequest::OpenForRead(const QString& address)
{
    QUrl url;
    if (!Begin(address, url))
        return nullptr;
    auto session = OpenSession();
    QNetworkReply* reply = session->get(MakeRequest(url, HeaderText, TimeoutMs));
    LimitReadBuffer(reply);
    // Built before the wait so that it already owns session and reply: each early return below
    // then closes the request by destroying it. The cancel token is passed on as a bare pointer
    // and has to outlive the response.
    auto response = std::make_unique<CWebResponse>(std::move(session), reply, Cancel);
    if (!WaitForReply(*reply, Cancel, [reply] { return HttpStatus(*reply) != 0; })) {
        Error = QStringLiteral("cancelled");
        return nullptr;
    }
    Status = HttpStatus(*reply);
    if (Status != 200) {
        Error = FailureText(*reply);
        return nullptr;
    }
    return response;
}

QString CWebRequest::ResponseText() const
{
    return Response;
}

QString CWebRequest::RequestBody() const
{
    return Body;
}

quint32 CWebRequest::StatusCode() const
{
    return Status;
}

quint16 CWebRequest::ServerPort() const
{
    return Port;
}

QString CWebRequest::ErrorText() const
{
    return Error;
}
