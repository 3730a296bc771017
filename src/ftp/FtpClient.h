#pragma once

#include "ftp/CancelBinding.h"
#include "ftp/CancelSignal.h"
#include "ftp/CancelToken.h"
#include "ftp/FtpConnectionState.h"
#include "ftp/FtpControl.h"
#include "ftp/FtpDataChannel.h"
#include "ftp/FtpError.h"
#include "ftp/FtpFeatures.h"
#include "ftp/FtpFindRecord.h"
#include "ftp/FtpResult.h"
#include "ftp/FtpSettings.h"
#include "ftp/TlsMode.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// A blocking FTP client for one thread: connect and log in, list a
// directory into find records, send a command, read or write one remote file
// at a time, create a directory. Every call answers with its FtpResult.
// Every wait has a timeout, and Abort() ends whatever call is blocked, from
// any thread.
class FtpClient {
public:
    using Timeouts = FtpTimeouts;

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
    // further connection to the same server, and the features its server
    // offered, which spare that connection's login a FEAT.
    void TakeSettingsOf(const FtpClient& other);

    // Counts as made only once the server has accepted the login. Whatever
    // an earlier connection learnt of its server is forgotten, but for its
    // features: a later login to the same address as the same user, with the
    // same protection, takes them instead of asking again.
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
    // The same without waiting: the MFMT goes out with the next command (or
    // before the connection closes) and its answer is not read, so only a
    // time that cannot be sent is a failure.
    FtpResult SetModificationTimeUnanswered(const QByteArray& path, const QDateTime& utc);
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
    // confirms the file stored. With nothing open: how the last transfer ended.
    FtpResult CloseFile();
    FtpResult CreateDirectory(const QString& path);
    FtpResult CreateDirectory(const QByteArray& path);
    // Where the server really puts a folder: CWD to the path and PWD. Shows
    // the folder a link leads to. The server stays there, so that a listing
    // of the same path right after needs no CWD of its own.
    FtpResult ResolveDirectory(const QByteArray& path, QByteArray* resolved);
    // What the folder is, whatever path led there: its "unique" fact where
    // MLST gives one (a link to a folder has its target's), else the path
    // the server reports after changing into it. The EPSV of the listing
    // that usually follows goes out with the MLST.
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
    enum class Entry { Entered, Refused, Failed };

    // Closes the data and control connections; the state stays for the
    // failures it still has to tell.
    void Disconnect();
    FtpResult NotConnected() const;
    // InvalidArgument for bytes that would end a command early.
    FtpResult Sendable(const QByteArray& bytes) const;
    // call on the bytes of a typed path or command, once they could be encoded.
    template <typename Call>
    FtpResult WithBytes(const QString& text, Call call);

    // FtpClientLogin.cpp
    // The features a login's FEAT gave, and for which login.
    struct LearntFeatures {
        SocketAddress Server;
        QByteArray User;
        TlsMode Security = TlsMode::Off;
        FtpFeatures Features;

        bool IsFor(const SocketAddress& server, const QByteArray& user, TlsMode security) const;
    };

    FtpResult RequestTls();
    FtpResult LogIn(const QByteArray& user, const QByteArray& password);
    FtpResult SetUpSession(bool featuresKnown);
    FtpResult AskForListingFacts();

    // FtpClientTransfers.cpp
    // Where the next data connection opens with EPSV and nothing is under way,
    // its EPSV can go out with the command before it.
    bool MaySendEpsvAhead() const;
    // line, and EPSV in the same write where it may go; its reply waits for the data connection.
    FtpResult SendWithEpsvAhead(const QByteArray& line, const Deadline& deadline);
    // A transfer opened by commandLine once the server is ready for path;
    // CloseFile tells a failure afterwards.
    FtpResult OpenTransfer(const QByteArray& commandLine, const QByteArray& path, FtpTransfer direction);
    FtpResult StartTransfer(const QByteArray& commandLine, FtpTransfer direction);
    FtpResult ConnectTransfer(const QByteArray& commandLine, FtpTransfer direction);
    // ReadFile, with each wait ending at the deadline at the latest.
    FtpResult ReadFileBefore(char* buffer, qint64 capacity, const Deadline& deadline, qint64* received);
    FtpResult FinishTransfer();
    void AbortTransfer();

    // FtpClientListing.cpp
    FtpResult ListFolder(const QByteArray& path, QList<FtpFindRecord>* records);
    FtpResult ListWithMlsd(const QByteArray& path, QList<FtpFindRecord>* records);
    FtpResult ListInFolder(const QByteArray& path, QList<FtpFindRecord>* records);
    FtpResult ListCurrentFolder(QList<FtpFindRecord>* records);
    FtpResult ListWith(const QByteArray& commandLine, QList<FtpFindRecord>* records);
    // refused: why the path did not list as a folder.
    FtpResult FindInParent(const QByteArray& path, QList<FtpFindRecord>* records, const FtpResult& refused);
    // Reads the open listing to its end, parsing whole lines as they arrive.
    template <typename Parser>
    FtpResult ReadListing(Parser& parser, QList<FtpFindRecord>* records);
    FtpResult ResolveLinks(const QByteArray& path, QList<FtpFindRecord>* records);

    // FtpClientTimes.cpp
    FtpResult QueryModificationTime(const QByteArray& path, QDateTime* utc);
    // The MFMT line for path, once the server can take it there.
    FtpResult TimeSetting(const QByteArray& path, const QDateTime& utc, QByteArray* line);
    FtpResult ReadModificationTime(const Deadline& deadline, QDateTime* utc);

    // FtpClientFolders.cpp
    // The login folder, asked for once per connection while the server is there.
    FtpResult CurrentDirectory(QByteArray* directory);
    // CWD path, from the login folder when the path is relative; reply: the
    // server's answer (Refused: it stays where it was); failure: why it
    // Failed. listingFollows: the listing's EPSV goes out with the CWD.
    Entry EnterFolder(const QByteArray& path, FtpReply* reply, FtpResult* failure, bool listingFollows = false);
    FtpResult ReturnToLoginFolder();
    // Back to the login folder unless path is absolute: a command about it can go out.
    FtpResult ReadyFor(const QByteArray& path);

    CancelSignal Cancel;
    CancelBinding Binding {Cancel};
    FtpSettings Settings;
    FtpControl Control;
    FtpDataChannel Data;
    FtpConnectionState State;
    std::optional<LearntFeatures> Learnt;
};

template <typename Call>
FtpResult FtpClient::WithBytes(const QString& text, Call call)
{
    QByteArray bytes;
    const FtpResult encoded = Encode(text, &bytes);
    return encoded ? call(bytes) : encoded;
}
