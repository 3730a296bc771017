#pragma once

#include "ftp/FtpDataChannel.h"
#include "ftp/FtpFeatures.h"
#include "ftp/FtpResult.h"
#include "ftp/SocketAddress.h"
#include "ftp/TlsContext.h"

#include <QByteArray>

#include <memory>

enum class FtpTransfer { None, Reading, Writing };

// What one FTP connection has learnt and where it stands. Connect starts
// from a new one, so nothing of an earlier connection, to this server or
// another, reaches the next.
struct FtpConnectionState {
    // Once the server took the login and the binary type; false again when the connection ends.
    bool LoggedIn = false;
    bool Passive = true;
    // The control connection's peer, where data connections go.
    SocketAddress Server;
    // The TLS settings and the session that data connections resume; null without TLS.
    std::unique_ptr<TlsContext> Tls;
    // What the server's FEAT reply offered.
    FtpFeatures Features;
    FtpDataChannel::Fallbacks DataFallbacks;
    // The server refused MLSD although FEAT offered it.
    bool MlsdRefused = false;
    // The server refused "LIST -a"; a bare LIST serves from then on.
    bool ListOptionRefused = false;
    bool RestartPending = false;

    // The login folder, once asked for.
    QByteArray LoginFolder;
    // The folder the server is in, as its CWD named it, while that is not
    // the login folder; and where PWD said it is, once asked.
    QByteArray Away;
    QByteArray AwayResolved;
    // The client's command count once Away was entered or asked about.
    quint64 EnteredAt = 0;

    FtpTransfer Direction = FtpTransfer::None;
    bool FinalReplyReceived = false;
    bool DataEnded = false;
    // Why the last transfer ended, or failed to start; CloseFile tells it
    // once nothing is open.
    FtpResult TransferEnd;
};
