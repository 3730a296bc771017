#include "ftp/TlsContext.h"

#include "ftp/SocketBio.h"
#include "ftp/TlsSession.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

namespace {

bool IsAddress(const QByteArray& host)
{
    unsigned char address[16];
    return inet_pton(AF_INET, host.constData(), address) == 1 || inet_pton(AF_INET6, host.constData(), address) == 1;
}

} // namespace

TlsContext::TlsContext(const QString& host, const QString& pinnedFingerprint)
    : Context(SSL_CTX_new(TLS_client_method()))
    , Host(host)
    , Pin(pinnedFingerprint)
{
    if (Context == nullptr)
        return;
    SSL_CTX_set_min_proto_version(Context, TLS1_2_VERSION);
    // A server that ends a transfer without close_notify has still ended
    // it; whether the transfer was complete is its reply's to say.
    SSL_CTX_set_options(Context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_mode(Context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // The system's store (/etc/ssl/certs), or what SSL_CERT_FILE and SSL_CERT_DIR name instead.
    if (Pin.isEmpty() && SSL_CTX_set_default_verify_paths(Context) != 1) {
        SSL_CTX_free(Context);
        Context = nullptr;
        return;
    }
    SSL_CTX_set_verify(Context, SSL_VERIFY_PEER, TlsSession::VerifyCallback);
    SSL_CTX_set_app_data(Context, this);
    SSL_CTX_set_session_cache_mode(Context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(Context, StoreSession);
}

namespace {

constexpr qsizetype MaxSessions = 8;

} // namespace

TlsContext::~TlsContext()
{
    for (SSL_SESSION* session : std::as_const(Sessions))
        SSL_SESSION_free(session);
    if (LastUsed != nullptr)
        SSL_SESSION_free(LastUsed);
    if (Context != nullptr)
        SSL_CTX_free(Context);
}

bool TlsContext::IsValid() const
{
    return Context != nullptr;
}

int TlsContext::StoreSession(SSL* ssl, SSL_SESSION* session)
{
    auto* self = static_cast<TlsContext*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    self->Sessions.prepend(session);
    while (self->Sessions.size() > MaxSessions)
        SSL_SESSION_free(self->Sessions.takeLast());
    return 1; // the reference is ours now
}

SSL* TlsContext::NewConnection(int descriptor)
{
    if (Context == nullptr)
        return nullptr;
    SSL* ssl = SSL_new(Context);
    if (ssl == nullptr)
        return nullptr;
    const QByteArray host = Host.toUtf8();
    BIO* bio = NewSocketBio(descriptor);
    bool ready = bio != nullptr;
    if (ready)
        SSL_set_bio(ssl, bio, bio);
    if (ready && Pin.isEmpty()) {
        // The name is checked as part of the chain's verification.
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
        if (IsAddress(host)) {
            ready = X509_VERIFY_PARAM_set1_ip_asc(param, host.constData()) == 1;
        } else {
            X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            ready = SSL_set1_host(ssl, host.constData()) == 1;
        }
    }
    if (ready && !IsAddress(host))
        ready = SSL_set_tlsext_host_name(ssl, host.constData()) == 1;
    // With no fresh ticket left, the last one is still better than none.
    if (!Sessions.isEmpty()) {
        if (LastUsed != nullptr)
            SSL_SESSION_free(LastUsed);
        LastUsed = SSL_SESSION_get_protocol_version(Sessions.first()) == TLS1_3_VERSION ? Sessions.takeFirst()
                                                                                          : SSL_SESSION_dup(Sessions.first());
    }
    if (ready && LastUsed != nullptr)
        ready = SSL_set_session(ssl, LastUsed) == 1;
    if (!ready) {
        SSL_free(ssl);
        return nullptr;
    }
    return ssl;
}
