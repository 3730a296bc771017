#pragma once

#include <QString>

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class UpdateCancel;

// An answer of status 200 open for reading, read synchronously on the thread
// that asked for it. Closing it (destroying it) ends the request.
class CWebResponse {
public:
    CWebResponse(std::unique_ptr<QNetworkAccessManager> manager, QNetworkReply* reply, UpdateCancel* cancel);
    ~CWebResponse();
    CWebResponse(const CWebResponse&) = delete;
    CWebResponse& operator=(const CWebResponse&) = delete;

    // The announced length; 0 when none was announced.
    qint64 ContentLength() const;
    // Up to size bytes: the count read, 0 at the end, -1 on an error or a cancel.
    qint64 Read(char* buffer, qint64 size);
    QString ErrorText() const;

private:
    std::unique_ptr<QNetworkAccessManager> Manager;
    QNetworkReply* Reply;
    UpdateCancel* Cancel;
    QString Error;
};
