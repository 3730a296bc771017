#pragma once

#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

// A real FTP server on loopback for tests: ftp_test_server.py run by Debian's
// Python with pyftpdlib, on a free port, with the faults the options ask for.
// It ends with this object, and by itself when the test process dies.
class FtpTestServer {
public:
    // A Times or Occurrence that means every matching transfer or command.
    static constexpr int Every = -1;
    static constexpr qint64 DefaultGarbageLimit = 64 * 1024 * 1024;
    static constexpr int DefaultRefusalCode = 502;

    // Data transfers that break or stall after AfterBytes bytes; transfers of
    // fewer bytes complete normally. Counts run across all connections.
    struct TransferFault {
        qint64 AfterBytes = 0;
        int Times = Every; // only the first Times matching transfers
        QString PathSuffix; // only paths ending with it; empty: every path
    };

    // A listing that sends AfterBytes bytes, then one byte every IntervalMilliseconds.
    struct TrickledListing : TransferFault {
        int IntervalMilliseconds = 1000;
    };

    struct BrokenDownload : TransferFault {
        bool DropControl = false; // close the control connection too, without a 426
    };

    // Closes the control connection, without a reply, when Command arrives.
    struct DroppedCommand {
        QString Command;
        int Occurrence = Every; // only on its Occurrence-th arrival (from 1)
    };

    // Sent where a reply is due: Once, then Repeated again and again, at most
    // Limit bytes in all; the connection then stays open and silent.
    struct Garbage {
        QString Command; // empty: instead of the greeting
        QByteArray Once;
        QByteArray Repeated;
        qint64 Limit = DefaultGarbageLimit;
    };

    // Sent where a reply is due: Once, then Repeated every IntervalMilliseconds,
    // Count times; the connection is then closed.
    struct Trickle {
        QString Command; // empty: instead of the greeting
        QByteArray Once;
        QByteArray Repeated;
        int IntervalMilliseconds = 20;
        int Count = 500;
    };

    // FTP over TLS, required on the control and the data connections.
    struct Tls {
        QString CertificateFile; // the chain and the key, PEM
        bool Implicit = false; // TLS from the first byte, not after AUTH TLS
        // AUTH TLS is answered (implicit: the connection taken), then nothing is sent.
        bool StallHandshake = false;
        // Sent in clear text in the same write as the 234 reply to AUTH TLS.
        QByteArray AfterAuth;
    };

    struct Options {
        QString Root; // the folder served as "/", usually the test's QTemporaryDir
        QString User = QStringLiteral("tester");
        QString Password = QStringLiteral("secret");
        bool Anonymous = false; // also let "anonymous" in, read-only
        bool Ipv6 = false; // listen on ::1 instead of 127.0.0.1
        // Absolute remote directory (as the LIST argument resolves) and the raw bytes LIST sends for it.
        QMap<QString, QByteArray> CannedListings;
        QStringList RefusedCommands; // answered "<RefusalCode> Command not implemented."
        int RefusalCode = DefaultRefusalCode;
        QString PasvAddress; // an IPv4 loopback address the PASV reply names instead of the real one
        std::optional<BrokenDownload> BrokenDownloads; // answered 426
        std::optional<TransferFault> BrokenUploads; // STOR, answered 426
        std::optional<TransferFault> StalledDownloads; // the data connection stays open
        std::optional<TransferFault> StalledListings;
        std::optional<TransferFault> BrokenListings; // LIST, answered 426
        std::optional<TrickledListing> TrickledListings;
        // STOR takes all the data, then gets this code instead of 226 (the first Times ones).
        std::optional<int> FailedStoreCode;
        int FailedStores = Every;
        // Once this many STORs were accepted, every later one is answered
        // FullDiskCode ("Insufficient storage space") before any data.
        std::optional<int> FullAfterStores;
        int FullDiskCode = 552;
        // Absolute remote path and the bytes its RETR sends, whether or not such a file exists.
        QMap<QString, QByteArray> CannedFiles;
        QStringList SilentCommands; // never answered
        std::optional<DroppedCommand> DroppedControl;
        std::optional<Garbage> SentGarbage;
        std::optional<Trickle> Trickled;
        // PASS is answered with this line instead of a login; "{arg}" in it
        // stands for PASS's argument, "{ARG}" for the argument in upper case.
        QString PassReply;
        // Command name and the line it is answered with instead of being carried out.
        QMap<QString, QString> CannedReplies;
        std::optional<int> MaxLogins; // later connections get "421 Too many connections." and are closed
        // More connections from one address at once get a 421 and are closed.
        std::optional<int> ConnectionsPerAddress;
        int FailedRetrs = 0; // the first ones are answered "550 File unavailable."
        // No MLST in FEAT and MLSD/MLST unknown, as on LIST-only servers
        // (always so when CannedListings is not empty).
        bool WithoutMlst = false;
        // MLST facts ("modify") neither offered in FEAT nor given by MLSD and MLST.
        QStringList HiddenFacts;
        // "LIST -a" lists a file named "-a", as on servers without ls options.
        bool ListOptionsAsNames = false;
        // EPRT connects to the client's port, then answers 425, the connection left open.
        bool FailingEprt = false;
        // EPSV and PASV name a port whose connects never complete.
        bool StalledDataConnections = false;
        std::optional<Tls> TlsSettings;
        // Names go out and are taken as the bytes they are on disk, valid
        // UTF-8 or not; otherwise bytes that are no UTF-8 are replaced.
        bool ByteNames = false;
        // The zone the server runs in (a TZ value): LIST shows its local time
        // there, while MLSD, MLST and MDTM stay in UTC. Empty: the test's own.
        QString ListTimeZone;
        // MDTM and the MLSD and MLST facts give that zone's local time too.
        bool LocalTimes = false;
        // MLST of a link describes the link, its own unique fact included (Pure-FTPd).
        bool MlstOfLinks = false;
        // USER of the account logs in at once, as for an account without a password.
        bool LoginAtUser = false;
    };

    FtpTestServer();
    ~FtpTestServer();
    FtpTestServer(const FtpTestServer&) = delete;
    FtpTestServer& operator=(const FtpTestServer&) = delete;

    // Stops a running server first. False with ErrorText() when the server did not come up.
    bool Start(const Options& options);
    void Stop();

    QString ErrorText() const;
    QString Host() const;
    quint16 Port() const;
    QString User() const;
    QString Password() const;

    // Every command received so far, as "<connection number> <command line>",
    // connections numbered from 1 in the order they came, PASS's argument as "****".
    QStringList ReceivedCommands() const;

    static QString Interpreter();
    static QString ScriptPath();

private:
    bool Fail(const QString& reason);

    std::unique_ptr<QProcess> Process;
    std::unique_ptr<QTemporaryDir> WorkDir;
    Options Settings;
    quint16 ListeningPort = 0;
    QString Error;
};
