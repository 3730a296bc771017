#pragma once

#include <QString>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_session_st SSL_SESSION;
typedef struct ssl_st SSL;

// The TLS settings of one server connection, shared by its control and
// data connections: the trust (the system's certificate store and the host
// name, or one pinned certificate) and the control connection's session,
// which every data connection resumes, as servers demand that they do.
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
    // A client connection on the descriptor; a data connection resumes the
    // control connection's newest session. Null on failure; the caller frees
    // it with SSL_free.
    SSL* NewConnection(int descriptor, bool control);
    const QString& PinnedFingerprint() const { return Pin; }

private:
    static int StoreSession(SSL* ssl, SSL_SESSION* session);

    SSL_CTX* Context = nullptr;
    // With TLS 1.3 the session comes as tickets after the handshake, and a
    // server may send more later: each one replaces the session the server
    // holds for the control connection (ProFTPD compares them), so only the
    // newest is resumed. Tickets of data connections belong to those.
    SSL_SESSION* ControlSession = nullptr;
    QString Host;
    QString Pin;
};
