#pragma once

#include "ftp/CancelSignal.h"
#include "ftp/CancelToken.h"
#include "ftp/FtpError.h"
#include "ftp/FtpFeatures.h"
#include "ftp/FtpFindRecord.h"
#include "ftp/FtpResult.h"
#include "ftp/FtpReplyReader.h"
#include "ftp/SecretMask.h"
#include "ftp/SocketAddress.h"
#include "ftp/TcpSocket.h"
#include "ftp/TlsContext.h"
#include "ftp/TlsMode.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <initializer_list>
#include <memory>

// A blocking FTP client for one thread: connect and log in, list a
// directory into find records, send a command, read or write one remote file
// at a time, create a directory. Every call answers with its FtpResult.
// Every wait has a timeout, and Abort() ends whatever call is blocked, from
// any thread.
class FtpClient {
public:
    struct Timeouts {
        int ConnectMilliseconds = 15'000;
        int ReplyMilliseconds = 30'000;
        // A data transfer that moves no byte for this long is broken off.
        int TransferMilliseconds = 60'000;
        // A listing must have arrived whole by then, however slowly it trickles.
        int ListingMilliseconds = 300'000;
    };

    FtpClient();
    ~FtpClient();
    FtpClient(const FtpClient&) = delete;
    FtpClient& operator=(const FtpClient&) = delete;

    void SetTimeouts(const Timeouts& timeouts);
    // The code page of names on the server ("UTF-8", "GBK", ...).
    void SetCodePage(const QByteArray& codePage);

    // How the next connections are protected. With TLS the password goes out
    // only after the handshake, data connections are TLS too, and a server
    // that refuses TLS ends the connect. pinnedFingerprint (SHA-256, as
    // CertificateFingerprint gives it): that one certificate instead of the
    // system's store and the host name.
    void SetTls(TlsMode mode, const QString& pinnedFingerprint = {});
    // Refuses to connect without TLS.
    void SetRequireTls(bool required);
    // The code page, timeouts and TLS settings of another client, for a
    // further connection to the same server.
    void TakeSettingsOf(const FtpClient& other);

    // Counts as made only once the server has accepted the login.
    FtpResult Connect(const QString& host, quint16 port, const QString& user, const QString& password, bool passive);
    void Close();
    bool IsConnected() const;

    // Paths come as text, typed by the user and sent in the code page, or as
    // the server's own bytes (a listed name joined to its folder's path),
    // sent as they are. Either fails for CR, LF or NUL, and text for what
    // the code page cannot hold.
    FtpResult Encode(const QString& text, QByteArray* bytes);

    // The entries of a folder (the current one for the empty path), or the
    // one entry of a file path. "MLSD path" where the server offers MLST;
    // otherwise LIST -a (or LIST) inside the folder. Links are resolved to
    // directories or files.
    FtpResult FindFiles(const QString& path, QList<FtpFindRecord>* records);
    FtpResult FindFiles(const QByteArray& path, QList<FtpFindRecord>* records);
    // What the server's FEAT reply offered on this connection.
    const FtpFeatures& Features() const;
    // A file's modification time in UTC (MDTM); a failure when the server gives none.
    FtpResult ModificationTime(const QString& path, QDateTime* utc);
    FtpResult ModificationTime(const QByteArray& path, QDateTime* utc);
    // The same, for a file about to be read or written in passive mode: the
    // data connection's EPSV goes out with the MDTM, saving a round trip.
    FtpResult ModificationTimeBeforeTransfer(const QByteArray& path, QDateTime* utc);
    // Sets a file's modification time (MFMT); a failure where the server does not offer it.
    FtpResult SetModificationTime(const QString& path, const QDateTime& utc);
    FtpResult SetModificationTime(const QByteArray& path, const QDateTime& utc);
    // A command without a data connection; a success when the server accepts it.
    FtpResult Command(const QString& command);
    // A command whose reply comes over a data connection, read with ReadFile.
    FtpResult CommandWithData(const QString& command);
    FtpResult CommandWithData(const QByteArray& command);
    FtpResult OpenFileForReading(const QString& path);
    FtpResult OpenFileForReading(const QByteArray& path);
    FtpResult OpenFileForWriting(const QString& path);
    FtpResult OpenFileForWriting(const QByteArray& path);
    // received: the bytes read, 0 at the end of the data (after the server
    // confirmed it) and on failure.
    FtpResult ReadFile(char* buffer, qint64 capacity, qint64* received);
    FtpResult WriteFile(const char* data, qint64 size);
    // Ends the open transfer: a read not at its end is aborted so the
    // connection stays usable; a write succeeds only when the server
    // confirms the file stored.
    FtpResult CloseFile();
    FtpResult CreateDirectory(const QString& path);
    FtpResult CreateDirectory(const QByteArray& path);
    // Where the server really puts a folder: CWD to the path and PWD. Shows
    // the folder a link leads to. The server stays there, so that a listing
    // of the same path right after needs no CWD of its own.
    FtpResult ResolveDirectory(const QByteArray& path, QByteArray* resolved);
    // What the folder is, whatever path led there: its "unique" fact where
    // MLST gives one (a link to a folder has its target's), else the path
    // the server reports after changing into it.
    FtpResult FolderIdentity(const QByteArray& path, QByteArray* identity);

    // From now on the client's waits end when this token is cancelled; an
    // earlier token, or an earlier Abort(), no longer reaches it. Client's thread.
    void SetCancelToken(CancelTokenPtr token);
    // Ends the blocked call and every later one at once, until the next
    // SetCancelToken. Any thread.
    void Abort();

    // Commands sent on the control connection since this client was made.
    quint64 CommandsSent() const;

private:
    enum class Transfer { None, Reading, Writing };
    enum class Entry { Entered, Refused, Failed };

    // The result of a public call: its failure was recorded by Fail.
    FtpResult Outcome(bool succeeded) const;
    bool Fail(FtpError error, const QByteArray& serverLine = {});
    bool FailSocket(const TcpSocket& socket, TcpSocket::Status status, FtpError otherwise);
    void Disconnect();
    // False, as InvalidArgument, for bytes that would end a command early.
    bool CheckSendable(const QByteArray& bytes);
    bool EncodeText(const QString& text, QByteArray* bytes);
    bool ConnectAndLogIn(const QString& host, quint16 port, const QString& user, const QString& password, bool passive);
    bool SendCommand(const QByteArray& line);
    bool SendCommand(const QByteArray& line, const Deadline& deadline);
    // In one write; servers answer them in order.
    bool SendCommands(std::initializer_list<QByteArrayView> lines, const Deadline& deadline);
    bool ReadReply(FtpReply* reply);
    bool ReadReply(FtpReply* reply, const Deadline& deadline);
    // Skips a bounded number of preliminary (1xx) replies, all within one deadline.
    bool ReadFinalReply(FtpReply* reply, const Deadline& deadline);
    bool Exchange(const QByteArray& line, FtpReply* reply);
    bool StartTls(TcpSocket& socket);
    bool RequestTls();
    bool ProtectData();
    bool LogIn(const QByteArray& user, const QByteArray& password);
    void ReadFeatures();
    bool ListFolder(const QByteArray& path, QList<FtpFindRecord>* records);
    bool ListWithMlsd(const QByteArray& path, QList<FtpFindRecord>* records);
    bool ListInFolder(const QByteArray& path, QList<FtpFindRecord>* records);
    bool ListCurrentFolder(QList<FtpFindRecord>* records);
    bool ListWith(const QByteArray& commandLine, QList<FtpFindRecord>* records);
    bool FindInParent(const QByteArray& path, QList<FtpFindRecord>* records);
    // Reads the open listing to its end, parsing whole lines as they arrive.
    template <typename Parser>
    bool ReadListing(Parser& parser, QList<FtpFindRecord>* records);
    bool QueryModificationTime(const QByteArray& path, QDateTime* utc);
    bool ReadModificationTime(const Deadline& deadline, QDateTime* utc);
    bool OpenDataConnection();
    // Only starts the connect; CompletePassive, once the command is out, waits for it.
    bool OpenPassive();
    bool CompletePassive();
    // True for Ok; otherwise records why the data connection failed.
    bool DataConnected(TcpSocket::Status status);
    bool OpenActive();
    bool StartTransfer(const QByteArray& commandLine, Transfer direction);
    // ReadFile, with each wait ending at the deadline at the latest.
    qint64 ReadFileBefore(char* buffer, qint64 capacity, const Deadline& deadline);
    bool FinishTransfer();
    void AbortTransfer();
    bool ResolveLinks(const QByteArray& path, QList<FtpFindRecord>* records);
    // The login folder, asked for once per connection while the server is there.
    bool CurrentDirectory(QByteArray* directory);
    // CWD path, from the login folder when the path is relative; reply: the
    // server's answer (Refused: it stays where it was).
    Entry EnterFolder(const QByteArray& path, FtpReply* reply);
    bool ReturnToLoginFolder();
    bool ResolveFolder(const QByteArray& path, QByteArray* resolved);
    bool IdentifyFolder(const QByteArray& path, QByteArray* identity);
    // Back to the login folder unless path is absolute: a command about it can go out.
    bool ReadyFor(const QByteArray& path);

    CancelSignal Cancel;
    CancelTokenPtr Token;
    TcpSocket Control;
    TcpSocket Data;
    TcpSocket Listener;
    FtpReplyReader Replies;
    SocketAddress Server;
    Timeouts Limits;
    TlsMode Security = TlsMode::Off;
    QString PinnedFingerprint;
    bool TlsRequired = false;
    // The connection's TLS settings, while it has TLS.
    std::unique_ptr<TlsContext> Tls;
    QByteArray CodePage = "UTF-8";
    SecretMask PasswordMask; // while connected
    bool Connected = false;
    bool Passive = true;
    bool EpsvRefused = false;
    // An EPSV went out ahead of its data connection; its reply is still to be read.
    bool PassiveReplyPending = false;
    // The PASV reply of the data connection under way; empty after EPSV.
    QByteArray PassiveReplyLine;
    bool EprtRefused = false;
    bool RestartPending = false;
    QByteArray WorkingDirectory;
    // The folder the server is in, as its CWD named it, while that is not
    // the login folder; and where PWD said it is, once asked.
    QByteArray Away;
    QByteArray AwayResolved;
    // CommandCount once Away was entered or asked about.
    quint64 EnteredAt = 0;
    FtpFeatures ServerFeatures;
    // The server refused MLSD although FEAT offered it.
    bool MlsdRefused = false;
    // The server refused "LIST -a"; a bare LIST serves from then on.
    bool ListOptionRefused = false;
    Transfer Direction = Transfer::None;
    bool FinalReplyReceived = false;
    bool DataEnded = false;
    // Why the call under way failed.
    FtpResult Failure;
    quint64 CommandCount = 0;
};
