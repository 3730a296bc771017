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

TlsContext::~TlsContext()
{
    if (ControlSession != nullptr)
        SSL_SESSION_free(ControlSession);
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
    const auto* connection = static_cast<const TlsSession*>(SSL_get_app_data(ssl));
    if (connection == nullptr || !connection->IsControl())
        return 0; // OpenSSL keeps its reference and frees it
    if (self->ControlSession != nullptr)
        SSL_SESSION_free(self->ControlSession);
    self->ControlSession = session;
    return 1; // the reference is ours now
}

SSL* TlsContext::NewConnection(int descriptor, bool control)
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
    // OpenSSL spends a TLS 1.3 session once it has resumed it; each data
    // connection gets a copy of the control connection's, unspent.
    if (ready && !control && ControlSession != nullptr) {
        SSL_SESSION* copy = SSL_SESSION_dup(ControlSession);
        ready = copy != nullptr && SSL_set_session(ssl, copy) == 1;
        if (copy != nullptr)
            SSL_SESSION_free(copy);
    }
    if (!ready) {
        SSL_free(ssl);
        return nullptr;
    }
    return ssl;
}
