#pragma once

#include "update/CWebResponse.h"

#include <QString>

#include <memory>

class QUrl;
class UpdateCancel;

// One HTTP request and its answer, sent synchronously from the calling thread
// through a session of its own with the system's proxy settings. The answer
// always comes from the server, never from a cache.
class CWebRequest {
public:
    void Prepare();
    void SetBody(const QString& text);
    // Without progress for this long a request gives up.
    void SetTimeout(int milliseconds);
    // The token that ends a request under way; may be null.
    void SetCancel(UpdateCancel* cancel);

    // Both drop the first character of the body before sending: the check
    // builds its body with a leading blank.
    // POSTs the body; true when the server answered 200. ResponseText then
    // holds the answer's non-empty lines, each ended by CR LF.
    bool Post(const QString& address);
    // GETs the address; the answer open for reading when its status is 200, none otherwise.
    std::unique_ptr<CWebResponse> OpenForRead(const QString& address);

    QString ResponseText() const;
    QString RequestBody() const;
    quint32 StatusCode() const;
    quint16 ServerPort() const;
    // Why the last request failed, for a message; empty after a success.
    QString ErrorText() const;

private:
    bool Begin(const QString& address, QUrl& url);

    QString Response;
    QString Body;
    quint32 Status = 0;
    quint16 Port = 0;
    QString HeaderText;
    QString Error;
    int TimeoutMs = 30000;
    UpdateCancel* Cancel = nullptr;
};
