#pragma once

#include <QString>
#include <QtGlobal>

typedef struct ssl_st SSL;
typedef struct x509_store_ctx_st X509_STORE_CTX;

class TlsContext;

// One TLS client connection over a non-blocking socket that someone else
// owns and waits on: each step says whether it is done, or which readiness
// of the socket it needs before it is tried again.
class TlsSession {
public:
    enum class Step { Done, WantRead, WantWrite, Closed, Failed };

    // control: the control connection, whose sessions data connections resume.
    TlsSession(TlsContext& context, int descriptor, bool control);
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    // Failed with CertificateRejected() set when the server's certificate is
    // not trusted; only after Done has any byte of ours crossed.
    Step Handshake();
    Step Read(char* buffer, qint64 capacity, qint64* received);
    Step Write(const char* data, qint64 size, qint64* written);
    // Bytes already decrypted and waiting to be read.
    bool HasPending() const;
    // Takes in what has arrived without waiting, so that session tickets
    // sent since the last read are known; the data stays to be read.
    void ReadArrivedRecords();
    bool IsControl() const { return Control; }
    // Sends close_notify when the session is sound; never waits. Reading
    // goes on until the peer's own close_notify.
    void Shutdown();

    bool CertificateRejected() const { return Rejected; }
    // Why the last step failed: the certificate's fault and its fingerprint,
    // or the handshake's error.
    QString FailureText() const { return Failure; }

    static int VerifyCallback(int preverified, X509_STORE_CTX* store);

private:
    Step Result(int returned, const char* action);
    bool AcceptPeer();

    const TlsContext& Context;
    const bool Control;
    SSL* Ssl = nullptr;
    bool Broken = false;
    bool ShutdownSent = false;
    bool Rejected = false;
    // The first fault the chain's verification found, and the leaf's fingerprint.
    int VerifyError = 0;
    QString PeerFingerprint;
    QString Failure;
};
