#pragma once

#include <QList>
#include <QString>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_session_st SSL_SESSION;
typedef struct ssl_st SSL;

// The TLS settings of one server connection, shared by its control and
// data connections: the trust (the system's certificate store and the host
// name, or one pinned certificate) and the session that data connections
// resume, as servers demand that they do.
class TlsContext {
public:
    // pinnedFingerprint: when not empty, that certificate (SHA-256) is the
    // only one accepted, whoever issued it and whatever names it holds.
    TlsContext(const QString& host, const QString& pinnedFingerprint);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    // False when OpenSSL could not set up the context.
    bool IsValid() const;
    // A client connection on the descriptor, resuming the newest session;
    // null on failure. The caller frees it with SSL_free.
    SSL* NewConnection(int descriptor);
    const QString& PinnedFingerprint() const { return Pin; }

private:
    static int StoreSession(SSL* ssl, SSL_SESSION* session);

    SSL_CTX* Context = nullptr;
    // Newest first. A TLS 1.3 ticket is used once: servers that keep their
    // sessions (vsftpd) take each one back when it is resumed.
    QList<SSL_SESSION*> Sessions;
    SSL_SESSION* LastUsed = nullptr;
    QString Host;
    QString Pin;
};
