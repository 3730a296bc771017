#include "ui/CTaskDlg.h"

#include "ftp/CertificateFingerprint.h"
#include "jobs/JobForm.h"
#include "jobs/PathFilter.h"
#include "platform/Clock.h"
#include "sftp/SshFingerprint.h"
#include "ui/DialogUnits.h"
#include "ui/FolderBrowser.h"
#include "ui/ProgramTitle.h"
#include "ui/ProtocolBox.h"
#include "ui/TaskLocations.h"
#include "ui/TlsModeBox.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDesktopServices>
#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QUrl>
#include <QVBoxLayout>
#include <QWhatsThis>

namespace {

QLabel* LabelFor(const QString& text, QWidget* control, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setBuddy(control);
    QString name = text;
    if (name.endsWith(u':'))
        name.chop(1);
    control->setAccessibleName(name);
    return label;
}

QFrame* Rule(QWidget* parent)
{
    auto* rule = new QFrame(parent);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    return rule;
}

// An unsigned whole number that fits in 32 bits, as the interval fields take.
bool ReadUnsigned(const QString& text, quint32* value)
{
    static const QRegularExpression digits(QStringLiteral("^\\s*\\d+\\s*$"));
    if (!digits.match(text).hasMatch())
        return false;
    bool ok = false;
    const qulonglong number = text.trimmed().toULongLong(&ok);
    if (!ok || number > 0xFFFFFFFFull)
        return false;
    *value = quint32(number);
    return true;
}

} // namespace

CTaskDlg::CTaskDlg(StoreFunction store, QString helpPage, QWidget* parent)
    : QDialog(parent)
    , Store(std::move(store))
    , ChooseFolder(FolderBrowser)
    , HelpPage(std::move(helpPage))
{
    setWindowTitle(QStringLiteral("TASK"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, true);
    BuildControls();
    FillControls();
}

QString CTaskDlg::FolderTitle(bool upload)
{
    return upload ? QStringLiteral("请选择上传目录位置") : QStringLiteral("请选择下载目录位置");
}

QString CTaskDlg::MissingUploadFolderMessage(const QString& folder)
{
    return QStringLiteral("要上传的本地目录 %1 不存在，此任务没有保存。").arg(folder);
}

QString CTaskDlg::TableFullMessage()
{
    return QStringLiteral("任务表已满（最多 %1 个任务），此任务没有保存。").arg(JobTable::MaxJobs);
}

QString CTaskDlg::PortMessage()
{
    return QStringLiteral("PORT: 端口必须在 1 到 65535 之间，此任务没有保存。");
}

QString CTaskDlg::ServerMessage()
{
    return QStringLiteral("HOST、USER 或 PASS 为空，此任务没有保存。");
}

QString CTaskDlg::NumberMessage(const QString& field)
{
    return QStringLiteral("同步间隔的%1必须是一个不带符号的整数。").arg(field);
}

QString CTaskDlg::SaveFailedMessage(const QString& error)
{
    return QStringLiteral("任务文件无法保存，此任务没有保存：%1").arg(error);
}

QString CTaskDlg::FingerprintMessage()
{
    return QStringLiteral("证书指纹必须是 SHA-256 指纹（32 个字节的十六进制，冒号可省略），此任务没有保存。");
}

QString CTaskDlg::HostKeyMessage()
{
    return QStringLiteral("主机密钥必须是 ssh-keygen -l 显示的 SHA256 指纹，此任务没有保存。");
}

QString CTaskDlg::KeyFileMessage()
{
    return QStringLiteral("密钥文件必须是可读取的完整路径（以 / 开头），此任务没有保存。");
}

void CTaskDlg::BuildControls()
{
    RemoteEdit = new QLineEdit(this);
    RemoteEdit->setReadOnly(true);
    LocalEdit = new QLineEdit(this);
    FolderButton = new QPushButton(QStringLiteral("..."), this);
    FolderButton->setAccessibleName(QStringLiteral("选择本地位置"));
    FolderButton->setAutoDefault(false);
    HoursEdit = new QLineEdit(this);
    MinutesEdit = new QLineEdit(this);
    DownloadButton = new QRadioButton(QStringLiteral("同步下载"), this);
    UploadButton = new QRadioButton(QStringLiteral("同步上传"), this);
    PassiveBox = new QCheckBox(QStringLiteral("PASV模式"), this);
    TlsBox = new TlsModeBox(this);
    ProtocolChoiceBox = new ProtocolBox(TlsBox, this);
    HostKeyEdit = new QLineEdit(this);
    HostKeyEdit->setPlaceholderText(QStringLiteral("SHA256:…"));
    HostKeyEdit->setToolTip(QStringLiteral("留空则按 known_hosts 验证"));
    KeyFileEdit = new QLineEdit(this);
    KeyFileEdit->setPlaceholderText(QStringLiteral("可留空"));
    KeyFileEdit->setToolTip(QStringLiteral("留空则用密码或 SSH 代理登录"));
    KeyPassEdit = new QLineEdit(this);
    KeyPassEdit->setEchoMode(QLineEdit::Password);
    FingerprintEdit = new QLineEdit(this);
    FingerprintEdit->setPlaceholderText(QStringLiteral("SHA-256；留空则按系统证书和主机名验证"));
    ExcludeEdit = new QLineEdit(this);
    ExcludeEdit->setPlaceholderText(QStringLiteral("以分号分隔，如 *.tmp; build/; /docs/**/*.pdf"));
    IncludeEdit = new QLineEdit(this);
    IncludeEdit->setPlaceholderText(QStringLiteral("重新纳入被排除的项目，如 keep.tmp"));
    OkButton = new QPushButton(QStringLiteral("OK"), this);
    OkButton->setDefault(true);
    for (QAbstractButton* button : {static_cast<QAbstractButton*>(DownloadButton), static_cast<QAbstractButton*>(UploadButton),
             static_cast<QAbstractButton*>(PassiveBox), static_cast<QAbstractButton*>(OkButton)})
        button->setAccessibleName(button->text());
    auto* direction = new QButtonGroup(this);
    direction->addButton(DownloadButton, 0);
    direction->addButton(UploadButton, 1);

    const DialogUnits units(font());
    HoursEdit->setFixedWidth(units.X(30));
    MinutesEdit->setFixedWidth(units.X(30));
    FolderButton->setFixedWidth(units.X(20));

    auto* grid = new QGridLayout;
    grid->addWidget(LabelFor(QStringLiteral("远端位置:"), RemoteEdit, this), 0, 0);
    grid->addWidget(RemoteEdit, 0, 1, 1, 2);
    grid->addWidget(LabelFor(QStringLiteral("本地位置:"), LocalEdit, this), 1, 0);
    grid->addWidget(LocalEdit, 1, 1);
    grid->addWidget(FolderButton, 1, 2);
    auto* security = new QHBoxLayout;
    security->addWidget(TlsBox);
    security->addWidget(LabelFor(QStringLiteral("证书指纹:"), FingerprintEdit, this));
    security->addWidget(FingerprintEdit, 1);
    auto* protocol = new QHBoxLayout;
    protocol->addWidget(ProtocolChoiceBox);
    protocol->addWidget(LabelFor(QStringLiteral("主机密钥:"), HostKeyEdit, this));
    protocol->addWidget(HostKeyEdit, 1);
    grid->addWidget(LabelFor(QStringLiteral("协议:"), ProtocolChoiceBox, this), 2, 0);
    grid->addLayout(protocol, 2, 1, 1, 2);
    grid->addWidget(LabelFor(QStringLiteral("TLS:"), TlsBox, this), 3, 0);
    grid->addLayout(security, 3, 1, 1, 2);
    auto* key = new QHBoxLayout;
    key->addWidget(KeyFileEdit, 2);
    key->addWidget(LabelFor(QStringLiteral("密钥口令:"), KeyPassEdit, this));
    key->addWidget(KeyPassEdit, 1);
    grid->addWidget(LabelFor(QStringLiteral("密钥文件:"), KeyFileEdit, this), 4, 0);
    grid->addLayout(key, 4, 1, 1, 2);
    grid->addWidget(LabelFor(QStringLiteral("排除:"), ExcludeEdit, this), 5, 0);
    grid->addWidget(ExcludeEdit, 5, 1, 1, 2);
    grid->addWidget(LabelFor(QStringLiteral("包含:"), IncludeEdit, this), 6, 0);
    grid->addWidget(IncludeEdit, 6, 1, 1, 2);

    auto* interval = new QHBoxLayout;
    interval->addWidget(LabelFor(QStringLiteral("同步间隔:"), HoursEdit, this));
    interval->addWidget(HoursEdit);
    interval->addWidget(new QLabel(QStringLiteral("小时"), this));
    auto* minutesLabel = new QLabel(QStringLiteral("分钟"), this);
    minutesLabel->setBuddy(MinutesEdit);
    MinutesEdit->setAccessibleName(QStringLiteral("分钟"));
    HoursEdit->setAccessibleName(QStringLiteral("小时"));
    interval->addWidget(MinutesEdit);
    interval->addWidget(minutesLabel);
    interval->addStretch();

    auto* choices = new QHBoxLayout;
    choices->addWidget(DownloadButton);
    choices->addWidget(UploadButton);
    choices->addWidget(PassiveBox);
    choices->addStretch();
    choices->addWidget(OkButton);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(Rule(this));
    layout->addLayout(interval);
    layout->addWidget(Rule(this));
    layout->addLayout(choices);
    setMinimumSize(units.Size(215, 122));

    connect(FolderButton, &QPushButton::clicked, this, &CTaskDlg::OnChooseFolder);
    connect(OkButton, &QPushButton::clicked, this, &CTaskDlg::accept);
    connect(TlsBox, &QComboBox::currentIndexChanged, this, [this] { ShowFingerprintFor(TlsBox->Mode()); });
    connect(ProtocolChoiceBox, &ProtocolBox::ChoiceChanged, this, [this](ProtocolChoice before, ProtocolChoice after) {
        Port = PortAfterChange(Port, before, after);
        ShowSshFields(after.Protocol);
    });
}

void CTaskDlg::FillControls()
{
    RemoteEdit->setText(RemoteLocation);
    LocalEdit->setText(LocalLocation);
    HoursEdit->setText(QString::number(Hours));
    MinutesEdit->setText(QString::number(Minutes));
    DownloadButton->setChecked(!Upload);
    UploadButton->setChecked(Upload);
    // The direction of a job is fixed by the way the dialog was opened.
    DownloadButton->setEnabled(!Upload);
    UploadButton->setEnabled(Upload);
    PassiveBox->setChecked(Passive);
    ProtocolChoiceBox->SetChoice({Protocol, Tls});
    FingerprintEdit->setText(TlsFingerprint);
    ShowFingerprintFor(TlsBox->Mode());
    HostKeyEdit->setText(SshHostKey);
    KeyFileEdit->setText(SshKeyFile);
    KeyPassEdit->setText(SshKeyPass);
    ShowSshFields(Protocol);
    ExcludeEdit->setText(PathFilter::JoinList(Exclude));
    IncludeEdit->setText(PathFilter::JoinList(Include));
    // A file job names its one file: there is nothing to leave out.
    ExcludeEdit->setEnabled(!IsFile);
    IncludeEdit->setEnabled(!IsFile);
}

// A fingerprint means nothing without TLS.
void CTaskDlg::ShowFingerprintFor(TlsMode mode)
{
    FingerprintEdit->setEnabled(mode != TlsMode::Off);
}

// Host keys and key files are SSH's; passive mode is FTP's.
void CTaskDlg::ShowSshFields(JobProtocol protocol)
{
    const bool sftp = protocol == JobProtocol::Sftp;
    for (QLineEdit* edit : {HostKeyEdit, KeyFileEdit, KeyPassEdit})
        edit->setEnabled(sftp);
    PassiveBox->setEnabled(!sftp);
}

bool CTaskDlg::ReadSshFields()
{
    const QString hostKey = HostKeyEdit->text().trimmed();
    if (!hostKey.isEmpty() && !SshFingerprint::IsWellFormed(hostKey)) {
        Refuse(HostKeyMessage());
        return false;
    }
    const QString keyFile = KeyFileEdit->text().trimmed();
    const QFileInfo key(keyFile);
    if (!keyFile.isEmpty() && (!key.isAbsolute() || !key.isFile() || !key.isReadable())) {
        Refuse(KeyFileMessage());
        return false;
    }
    SshHostKey = hostKey;
    SshKeyFile = keyFile;
    SshKeyPass = keyFile.isEmpty() ? QString() : KeyPassEdit->text();
    return true;
}

void CTaskDlg::SetNewJob(const QString& remotePath, const ListingServer& server, bool isFile, bool upload)
{
    OpenedFrom = -1;
    RemotePath = remotePath;
    RemoteLocation = remotePath;
    Host = server.Host;
    User = server.User;
    Password = server.Password;
    Port = server.Port;
    Passive = server.Passive;
    Tls = server.Tls;
    TlsFingerprint = server.TlsFingerprint;
    Protocol = server.Protocol;
    SshHostKey = server.SshHostKey;
    SshKeyFile = server.SshKeyFile;
    SshKeyPass = server.SshKeyPass;
    UnreadableSshKeyPass.clear();
    IsFile = isFile;
    Upload = upload;
    Enabled = false;
    Exclude.clear();
    Include.clear();
    SpeedLimit.clear();
    FillControls();
}

void CTaskDlg::SetExistingJob(int slot, const SyncJob& job)
{
    OpenedFrom = slot;
    Host = job.Host;
    User = job.User;
    Password = job.Pass;
    UnreadablePassword = job.UnreadablePass;
    Passive = job.PASV;
    Tls = job.TLS;
    TlsFingerprint = job.TLSFingerprint;
    Protocol = job.Protocol;
    SshHostKey = job.SSHHostKey;
    SshKeyFile = job.SSHKeyFile;
    SshKeyPass = job.SSHKeyPass;
    UnreadableSshKeyPass = job.UnreadableSSHKeyPass;
    IsFile = job.IsFile;
    Upload = job.Action;
    Enabled = job.Enabled;
    Port = job.Port;
    LocalLocation = job.LocalDir;
    RemoteLocation = job.RemoteDir;
    RemotePath = job.RemoteDir;
    const quint32 interval = job.TmInterVal > 0 ? quint32(job.TmInterVal) : 0;
    Hours = interval / 3600;
    Minutes = interval % 3600 / 60;
    Exclude = job.Exclude;
    Include = job.Include;
    SpeedLimit = job.SpeedLimit;
    FillControls();
}

void CTaskDlg::SetFolderChooser(FolderChooser chooser)
{
    ChooseFolder = std::move(chooser);
}

int CTaskDlg::JobIndex() const
{
    return StoredSlot;
}

void CTaskDlg::OnChooseFolder()
{
    const QString chosen = ChooseFolder(FolderTitle(Upload), LocalEdit->text(), this);
    if (chosen.isEmpty())
        return;
    const TaskLocations locations = TaskLocations::ForChosenFolder(Upload, RemotePath, chosen);
    RemoteLocation = locations.Remote;
    LocalLocation = locations.Local;
    // Only the two locations change; what was typed into the other fields stays.
    RemoteEdit->setText(RemoteLocation);
    LocalEdit->setText(LocalLocation);
}

void CTaskDlg::Refuse(const QString& message)
{
    QMessageBox::warning(this, ProgramTitle(), message);
}

void CTaskDlg::accept()
{
    quint32 hours = 0;
    quint32 minutes = 0;
    if (!ReadUnsigned(HoursEdit->text(), &hours)) {
        Refuse(NumberMessage(QStringLiteral("小时")));
        return;
    }
    if (!ReadUnsigned(MinutesEdit->text(), &minutes)) {
        Refuse(NumberMessage(QStringLiteral("分钟")));
        return;
    }
    Hours = hours;
    Minutes = minutes;
    // A hand-typed upload folder names the remote folder as the chooser would.
    if (Upload && LocalEdit->text() != LocalLocation) {
        const TaskLocations locations = TaskLocations::ForChosenFolder(true, RemotePath, LocalEdit->text());
        RemoteLocation = locations.Remote;
        RemoteEdit->setText(RemoteLocation);
    }
    LocalLocation = LocalEdit->text();
    Passive = PassiveBox->isChecked();
    const ProtocolChoice protocol = ProtocolChoiceBox->Choice();
    if (protocol.Protocol == JobProtocol::Sftp && !ReadSshFields())
        return;
    const TlsMode tls = protocol.Tls;
    QString fingerprint;
    const QString typedFingerprint = FingerprintEdit->text().trimmed();
    if (tls != TlsMode::Off && !typedFingerprint.isEmpty()) {
        fingerprint = CertificateFingerprint::Normalized(typedFingerprint);
        if (fingerprint.isEmpty()) {
            Refuse(FingerprintMessage());
            return;
        }
    }
    Tls = tls;
    TlsFingerprint = fingerprint;
    Protocol = protocol.Protocol;

    JobForm form;
    form.Host = Host;
    form.User = User;
    form.Pass = Password;
    form.RemoteLocation = RemoteLocation;
    form.LocalLocation = LocalLocation;
    form.Hours = Hours;
    form.Minutes = Minutes;
    form.Upload = Upload;
    form.Passive = Passive;
    form.IsFile = IsFile;
    form.Enabled = Enabled;
    form.Exclude = PathFilter::SplitList(ExcludeEdit->text());
    form.Include = PathFilter::SplitList(IncludeEdit->text());
    form.SpeedLimit = SpeedLimit;
    const QString refusal = form.Check();
    if (!refusal.isEmpty()) {
        QMessageBox::information(this, ProgramTitle(), refusal);
        return;
    }
    // A missing folder would fail only when the job runs.
    if (Upload && !QFileInfo(LocalLocation).isDir()) {
        Refuse(MissingUploadFolderMessage(LocalLocation));
        return;
    }
    // The job file keeps no job without its server and login: it would be gone at the next load.
    // An SFTP login may rest on a key file or the agent alone.
    const bool hasPassword = !Password.isEmpty() || !UnreadablePassword.isEmpty() || Protocol == JobProtocol::Sftp;
    if (Host.isEmpty() || User.isEmpty() || !hasPassword) {
        Refuse(ServerMessage());
        return;
    }
    // A job on port 0 would sit in a slot that counts as free: neither shown nor run.
    if (Port == 0 || Port > 65535) {
        Refuse(PortMessage());
        return;
    }
    form.Port = quint16(Port);
    SyncJob job = form.ToJob(SystemNow());
    job.TLS = Tls;
    job.TLSFingerprint = TlsFingerprint;
    // A password this machine cannot read is written back as it was.
    if (Password.isEmpty())
        job.UnreadablePass = UnreadablePassword;
    job.Protocol = Protocol;
    if (Protocol == JobProtocol::Sftp) {
        job.SSHHostKey = SshHostKey;
        job.SSHKeyFile = SshKeyFile;
        job.SSHKeyPass = SshKeyPass;
        // Likewise a passphrase, while the key file stays the one it belongs to.
        if (SshKeyPass.isEmpty() && !SshKeyFile.isEmpty())
            job.UnreadableSSHKeyPass = UnreadableSshKeyPass;
    }

    int stored = -1;
    QString error;
    const SyncCore::ChangeResult result = Store(job, OpenedFrom, &stored, &error);
    if (result == SyncCore::ChangeResult::Done) {
        StoredSlot = stored;
        QDialog::accept();
    } else if (result == SyncCore::ChangeResult::TableFull) {
        Refuse(TableFullMessage());
    } else {
        Refuse(SaveFailedMessage(error));
    }
}

bool CTaskDlg::event(QEvent* event)
{
    if (event->type() == QEvent::EnterWhatsThisMode) {
        QWhatsThis::leaveWhatsThisMode();
        QDesktopServices::openUrl(QUrl(HelpPage));
        return true;
    }
    return QDialog::event(event);
}
