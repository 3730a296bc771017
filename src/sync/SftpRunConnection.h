#pragma once

#include "ftp/FtpSettings.h"
#include "sftp/SftpClient.h"
#include "sync/RunConnection.h"

// A run's connection to an SFTP server: one SftpClient, one session. Times
// are the server's to the second both ways, and a read starts at any offset.
class SftpRunConnection : public RunConnection {
public:
    // base: the known_hosts files and the agent every login of the run uses;
    // the job gives the rest.
    explicit SftpRunConnection(SftpConnectOptions base = {}, SftpClient::Timeouts timeouts = {});

    std::unique_ptr<RunConnection> Another() const override;
    void SetCancelToken(CancelTokenPtr token) override;
    void Abort() override;

    RemoteResult Connect(const SyncJob& login) override;
    bool IsConnected() const override;
    void Close() override;

    RemoteResult Encode(const QString& text, QByteArray* bytes) override;
    RemoteResult List(const QByteArray& folder, QList<FtpFindRecord>* records) override;
    qint64 SizeOf(const QByteArray& path) override;
    RemoteResult FolderIdentity(const QByteArray& path, QByteArray* identity) override;
    RemoteResult ResolveFolder(const QByteArray& path, QByteArray* resolved) override;
    RemoteResult MakeFolder(const QByteArray& path) override;

    bool TellsExactTimes() const override { return true; }
    bool SetsTimes() const override { return true; }
    RemoteResult ExactTime(const QByteArray& path, bool fetchFollows, QDateTime* utc) override;
    RemoteResult SetTime(const QByteArray& path, const QDateTime& utc) override;

    RemoteResult OpenForReading(const QByteArray& path, qint64 offset, qint64* from) override;
    RemoteResult OpenForWriting(const QByteArray& path) override;
    RemoteResult Read(char* buffer, qint64 capacity, qint64* count) override;
    RemoteResult Write(const char* data, qint64 size) override;
    RemoteResult CloseFile() override;

    // The key the server showed on the last Connect, "SHA256:…": what the
    // window offers to pin when the key was unknown.
    QString ServerFingerprint() const { return Client.ServerFingerprint(); }
    // Why the last Connect failed, as a kind: an unknown or changed host key among them.
    SftpOutcomeKind LastConnectKind() const { return ConnectKind; }

private:
    SftpConnectOptions Base;
    SftpClient::Timeouts Limits;
    SftpClient Client;
    SftpOutcomeKind ConnectKind = SftpOutcomeKind::NotConnected;
};

// The FTP settings' waits for SSH: a connect as long, and any other wait
// as long as a transfer may stand still.
SftpClient::Timeouts SftpTimeouts(const FtpTimeouts& ftp);

// An SFTP outcome as a run's result: requests the server refused leave the
// session usable, anything else ends it.
RemoteResult ToRemoteResult(const SftpOutcome& outcome);
