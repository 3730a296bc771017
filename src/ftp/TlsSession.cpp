/*
 * Drives one OpenSSL connection in steps that never wait, and turns each outcome into a Step
 * through Result. Certificates are judged twice: VerifyCallback runs inside SSL_connect and notes
 * faults, and AcceptPeer decides once the handshake is complete. A fatal fault sets Broken, after
 * which Handshake, Read and Write return Failed without calling OpenSSL again. The error queue
 * belongs to the thread, not the connection, so it is cleared before each step; a stale entry
 * would mislead SSL_get_error.
 */
#include "ftp/TlsSession.h"

#include "ftp/CertificateFingerprint.h"
#include "ftp/TlsContext.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace {

QString OpenSslErrorText(const char* action)
{
    const unsigned long code = ERR_peek_last_error();
    const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
    ERR_clear_error();
    return QString::fromLatin1(action) + QStringLiteral(": ")
        + (reason != nullptr ? QString::fromLatin1(reason) : QStringLiteral("unknown error"));
}

int SslLength(qint64 size)
{
    // Larger requests are cut, not refused: 3221225472 bytes become 2147483647, and the caller
    // comes back for the rest.
    return int(qMin<qint64>(size, std::numeric_limits<int>::max()));
}

} // namespace

TlsSession::TlsSession(TlsContext& context, int descriptor, bool control)
    : Context(context)
    , Control(control)
    , Ssl(context.NewConnection(descriptor, control))
{
    if (Ssl == nullptr) {
        Broken = true;
        Failure = OpenSslErrorText("TLS setup");
        return;
    }
    // Must be set before the handshake: VerifyCallback and TlsContext::StoreSession find this
    // object through it. The class cannot be copied, so the pointer stays valid.
    SSL_set_app_data(Ssl, this);
}

TlsSession::~TlsSession()
{
    if (Ssl != nullptr)
        SSL_free(Ssl);
}

int TlsSession::VerifyCallback(int preverified, X509_STORE_CTX* store)
{
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* self = static_cast<TlsSession*>(SSL_get_app_data(ssl));
    // This is the server's own certificate even when the fault lies with an issuer further up the
    // chain.
    if (self->PeerFingerprint.isEmpty())
        self->PeerFingerprint = CertificateFingerprint::Of(X509_STORE_CTX_get0_cert(store));
    if (!preverified && self->VerifyError == 0)
        self->VerifyError = X509_STORE_CTX_get_error(store);
    // A pinned certificate stands on its own: the pin is checked once the
    // handshake has shown the server holds its key.
    return self->Context.PinnedFingerprint().isEmpty() ? preverified : 1;
}

// Must directly follow the SSL call it judges, as it relies on that call's return value, the error
// queue and errno.
TlsSession::Step TlsSession::Result(int returned, const char* action)
{
    switch (SSL_get_error(Ssl, returned)) {
    case SSL_ERROR_WANT_READ:
        return Step::WantRead;
    case SSL_ERROR_WANT_WRITE:
        return Step::WantWrite;
    case SSL_ERROR_ZERO_RETURN:
        // The peer's close_notify ends only its direction, so Broken stays false and Shutdown can
        // still send ours.
        return Step::Closed;
    case SSL_ERROR_SYSCALL:
        // OpenSSL allows no further calls on the connection after this kind of error, not even
        // SSL_shutdown.
        Broken = true;
        // A peer that is simply gone counts as an end: EPIPE gives Closed, while ETIMEDOUT gives
        // Failed with the system's text.
        if (ERR_peek_error() == 0 && (errno == EPIPE || errno == ECONNRESET || errno == 0))
            return Step::Closed;
        Failure = ERR_peek_error() != 0 ? OpenSslErrorText(action)
                                        : QString::fromLatin1(action) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
        return Step::Failed;
    default:
        Broken = true;
        Failure = OpenSslErrorText(action);
        return Step::Failed;
    }
}

TlsSession::Step TlsSession::Handshake()
{
    if (Broken)
        return Step::Failed;
    ERR_clear_error();
    const int returned = SSL_connect(Ssl);
    if (returned == 1)
        return AcceptPeer() ? Step::Done : Step::Failed;
    const Step step = Result(returned, "TLS handshake");
    // Nothing has failed yet; the caller waits and calls Handshake again on the same connection.
    if (step == Step::WantRead || step == Step::WantWrite)
        return step;
    if (VerifyError != 0) {
        Rejected = true;
        Failure = QString::fromLatin1(X509_verify_cert_error_string(VerifyError)) + QStringLiteral("; SHA-256 ")
            + PeerFingerprint;
        return Step::Failed;
    }
    if (step == Step::Closed) {
        // A close is a failure during the handshake, and a close_notify alone would not have set
        // Broken.
        Broken = true;
        Failure = QStringLiteral("TLS handshake: the server closed the connection");
    }
    return Step::Failed;
}

bool TlsSession::AcceptPeer()
{
    X509* peer = SSL_get0_peer_certificate(Ssl);
    const QString fingerprint = CertificateFingerprint::Of(peer);
    // With a pin only the fingerprint counts and the chain's result is ignored; without one the
    // chain must have verified. The pin is compared as text, so it must be spelled exactly as
    // CertificateFingerprint::Of spells it.
    const QString& pin = Context.PinnedFingerprint();
    QString reason;
    if (peer == nullptr)
        reason = QStringLiteral("no certificate");
    else if (!pin.isEmpty() && fingerprint != pin)
        reason = QStringLiteral("certificate does not match the pinned fingerprint");
    else if (pin.isEmpty() && SSL_get_verify_result(Ssl) != X509_V_OK)
        reason = QString::fromLatin1(X509_verify_cert_error_string(SSL_get_verify_result(Ssl)));
    if (reason.isEmpty())
        return true;
    // Broken as well as Rejected, so no data can pass over a connection whose peer was refused.
    Broken = Rejected = true;
    Failure = reason + QStringLiteral("; SHA-256 ") + fingerprint;
    return false;
}

TlsSession::Step TlsSession::Read(char* buffer, qint64 capacity, qint64* received)
{
    *received = 0;
    if (Broken)
        return Step::Failed;
    ERR_clear_error();
    size_t count = 0;
    const int returned = SSL_read_ex(Ssl, buffer, size_t(SslLength(capacity)), &count);
    if (returned == 1) {
        *received = qint64(count);
        return Step::Done;
    }
    return Result(returned, "TLS read");
}

TlsSession::Step TlsSession::Write(const char* data, qint64 size, qint64* written)
{
    *written = 0;
    if (Broken)
        return Step::Failed;
    ERR_clear_error();
    size_t count = 0;
    // Partial writes are enabled in TlsContext, so success can cover fewer bytes than offered; the
    // caller goes on from the written count.
    const int returned = SSL_write_ex(Ssl, data, size_t(SslLength(size)), &count);
    if (returned == 1) {
        *written = qint64(count);
        return Step::Done;
    }
    return Result(returned, "TLS write");
}

bool TlsSession::HasPending() const
{
    return !Broken && SSL_pending(Ssl) > 0;
}

void TlsSession::ReadArrivedRecords()
{
    // During a handshake the peek would carry the handshake on instead of only reading records.
    if (Broken || !SSL_is_init_finished(Ssl))
        return;
    ERR_clear_error();
    char byte = 0;
    size_t count = 0;
    // The socket does not block: with nothing there this is a want-read. A
    // fault it meets is met again, and reported, by the next read.
    SSL_peek_ex(Ssl, &byte, 1, &count);
    ERR_clear_error();
}

void TlsSession::Shutdown()
{
    if (Broken || ShutdownSent || !SSL_is_init_finished(Ssl))
        return;
    ERR_clear_error();
    SSL_shutdown(Ssl);
    ERR_clear_error();
    // Set whatever the outcome: a second SSL_shutdown would begin to read the peer's close_notify,
    // and that is left to Read.
    ShutdownSent = true;
}
