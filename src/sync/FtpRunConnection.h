#pragma once

#include "ftp/FtpClient.h"
#include "sync/RunConnection.h"

struct RunSettings;

// A run's connection over FTP: the program's FTP client behind the run's
// questions, each failure given with its cause.
class FtpRunConnection final : public RunConnection {
public:
    FtpRunConnection() = default;

    // The code page, timeouts and RequireTLS of the connects that follow.
    void TakeSettings(const RunSettings& settings);
    // How the connects that follow are protected (FtpClient::SetTls).
    void SetTls(TlsMode mode, const QString& pinnedFingerprint);
    RemoteResult Connect(const QString& host, quint16 port, const QString& user, const QString& password, bool passive);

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
    bool TellsExactTimes() const override;
    bool SetsTimes() const override;
    RemoteResult ExactTime(const QByteArray& path, bool fetchFollows, QDateTime* utc) override;
    RemoteResult SetTime(const QByteArray& path, const QDateTime& utc) override;
    RemoteResult OpenForReading(const QByteArray& path, qint64 offset, qint64* from) override;
    RemoteResult OpenForWriting(const QByteArray& path) override;
    RemoteResult Read(char* buffer, qint64 capacity, qint64* count) override;
    RemoteResult Write(const char* data, qint64 size) override;
    RemoteResult CloseFile() override;

private:
    static RemoteResult Outcome(const FtpResult& result);

    FtpClient Client;
};
