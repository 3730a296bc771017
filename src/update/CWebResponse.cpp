/*
 * Owns an open answer together with the session it came through, and lets the caller pull its
 * bytes in blocking reads. The session must live as long as the reply, so the destructor deletes
 * the reply in its body, before the Manager member goes.
 */
#include "update/CWebResponse.h"

#include "update/ReplyWait.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

CWebResponse::CWebResponse(std::unique_ptr<QNetworkAccessManager> manager, QNetworkReply* reply, UpdateCancel* cancel)
    : Manager(std::move(manager))
    , Reply(reply)
    , Cancel(cancel)
{
}

CWebResponse::~CWebResponse()
{
    if (!Reply->isFinished())
        Reply->abort();
    delete Reply;
}

qint64 CWebResponse::ContentLength() const
{
    // A negative length is raised to 0 and so counts as not announced.
    const QVariant length = Reply->header(QNetworkRequest::ContentLengthHeader);
    return length.isValid() ? qMax<qint64>(0, length.toLongLong()) : 0;
}

qint64 CWebResponse::Read(char* buffer, qint64 size)
{
    if (!WaitForReply(*Reply, Cancel, [this] { return Reply->bytesAvailable() > 0; })) {
        Error = QStringLiteral("cancelled");
        return -1;
    }
    // Bytes already received are handed out before any error is reported, so a broken transfer
    // still delivers what arrived and gives -1 only afterwards.
    if (Reply->bytesAvailable() > 0)
        return Reply->read(buffer, size);
    if (Reply->error() != QNetworkReply::NoError) {
        Error = Reply->errorString();
        return -1;
    }
    return 0;
}

QString CWebResponse::ErrorText() const
{
    return Error;
}
