#pragma once

#include "core/SyncCore.h"
#include "jobs/SyncJob.h"
#include "core/ListingServer.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QLineEdit;
class QPushButton;
class ProtocolBox;
class QRadioButton;
class TlsModeBox;

// The job dialog: makes a new job or changes an existing one. The direction
// is fixed by the way it was opened; the server settings are carried along unseen.
class CTaskDlg : public QDialog {
    Q_OBJECT

public:
    // Stores the job (into openedFrom when it was opened from a slot), tells
    // the slot written, or why the job file could not be written.
    using StoreFunction = std::function<SyncCore::ChangeResult(const SyncJob& job, int openedFrom, int* storedSlot, QString* error)>;
    using FolderChooser = std::function<QString(const QString& title, const QString& startFolder, QWidget* owner)>;

    static constexpr int DefaultMinutes = 5;

    CTaskDlg(StoreFunction store, QString helpPage, QWidget* parent = nullptr);

    // A new job from a remote row: the server, its port and TLS as the connect bar read them.
    void SetNewJob(const QString& remotePath, const ListingServer& server, bool isFile, bool upload);
    void SetExistingJob(int slot, const SyncJob& job);
    void SetFolderChooser(FolderChooser chooser);

    // The slot written after "OK"; -1 while nothing was stored.
    int JobIndex() const;

    // The folder chooser's title, for the direction it serves.
    static QString FolderTitle(bool upload);
    static QString MissingUploadFolderMessage(const QString& folder);
    static QString TableFullMessage();
    static QString PortMessage();
    static QString ServerMessage();
    static QString NumberMessage(const QString& field);
    static QString SaveFailedMessage(const QString& error);
    static QString FingerprintMessage();
    static QString HostKeyMessage();
    static QString KeyFileMessage();

    void accept() override;

protected:
    bool event(QEvent* event) override;

private:
    void BuildControls();
    void FillControls();
    void ShowFingerprintFor(TlsMode mode);
    void ShowSshFields(JobProtocol protocol);
    // Reads the SSH fields of an SFTP job into the values; false after refusing them.
    bool ReadSshFields();
    void OnChooseFolder();
    void Refuse(const QString& message);

    StoreFunction Store;
    FolderChooser ChooseFolder;
    QString HelpPage;

    int OpenedFrom = -1;
    int StoredSlot = -1;
    QString RemotePath;
    QString Host;
    QString User;
    QString Password;
    QString UnreadablePassword;
    bool Enabled = false;
    bool IsFile = false;
    quint32 Port = 21;
    quint32 Minutes = DefaultMinutes;
    quint32 Hours = 0;
    bool Upload = false;
    QString RemoteLocation;
    QString LocalLocation;
    bool Passive = false;
    TlsMode Tls = TlsMode::Off;
    QString TlsFingerprint;
    JobProtocol Protocol = JobProtocol::Ftp;
    QString SshHostKey;
    QString SshKeyFile;
    QString SshKeyPass;
    QString UnreadableSshKeyPass;
    QStringList Exclude;
    QStringList Include;
    QString SpeedLimit;

    QLineEdit* RemoteEdit = nullptr;
    QLineEdit* LocalEdit = nullptr;
    QPushButton* FolderButton = nullptr;
    QLineEdit* HoursEdit = nullptr;
    QLineEdit* MinutesEdit = nullptr;
    QRadioButton* DownloadButton = nullptr;
    QRadioButton* UploadButton = nullptr;
    QCheckBox* PassiveBox = nullptr;
    TlsModeBox* TlsBox = nullptr;
    ProtocolBox* ProtocolChoiceBox = nullptr;
    QLineEdit* FingerprintEdit = nullptr;
    QLineEdit* HostKeyEdit = nullptr;
    QLineEdit* KeyFileEdit = nullptr;
    QLineEdit* KeyPassEdit = nullptr;
    QLineEdit* ExcludeEdit = nullptr;
    QLineEdit* IncludeEdit = nullptr;
    QPushButton* OkButton = nullptr;
};
