/*
 * Drives the job dialog through its widgets and checks what it hands to the store. The tests build
 * a dialog around a StoreLog, fill it with SetNewJob or SetExistingJob, change fields looked up by
 * accessible name and then call accept() or click OK. From there either the store callback records
 * a SyncJob, or a message opens whose text ModalAnswerer collects and the dialog stays open.
 * Nothing is shared between tests except constant strings and small factory functions, so they do
 * not depend on the order they run in.
 */
#include "ModalAnswerer.h"

#include "jobs/JobForm.h"
#include "platform/Clock.h"
#include "ui/CTaskDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// What the dialog asked to store, and what the store answered.
struct StoreLog {
    // One entry is appended per call, at the same position in Jobs and OpenedFrom. An empty Jobs
    // therefore proves that the dialog refused the input before reaching the store.
    QList<SyncJob> Jobs;
    QList<int> OpenedFrom;
    SyncCore::ChangeResult Answer = SyncCore::ChangeResult::Done;
    // Differs from every index passed to SetExistingJob, so a test can tell the slot the store
    // reported from the one the dialog was opened with.
    int Slot = 7;

    // The returned function holds a pointer to this log, so the log must stay in place for as long
    // as the dialog may store. The tests declare it before the dialog, which makes it the later of
    // the two to be destroyed.
    CTaskDlg::StoreFunction Function()
    {
        // Answer and Slot are read when the dialog stores, not when the function is made, so a
        // test can change the answer between two accept() calls. The error text is filled in on
        // success too; the result alone says whether it matters.
        return [this](const SyncJob& job, int openedFrom, int* stored, QString* error) {
            Jobs.append(job);
            OpenedFrom.append(openedFrom);
            *stored = Answer == SyncCore::ChangeResult::Done ? Slot : -1;
            *error = QStringLiteral("disk full");
            return Answer;
        };
    }
};

// Looks up a control by type and accessible name, including nested children. It returns null when
// nothing matches, and most callers dereference the result directly, so renaming a label crashes
// those tests instead of failing a comparison. everyControlHasItsLabelAsName reports a missing
// name properly.
template <typename Control>
Control* Find(const QWidget& dialog, const QString& name)
{
    for (Control* control : dialog.findChildren<Control*>()) {
        if (control->accessibleName() == name)
            return control;
    }
    return nullptr;
}

// A complete FTP download job with a value in the fields the dialog must show, carry over or
// reset. Tests adjust their own copy before passing it on.
SyncJob ExistingJob()
{
    SyncJob job;
    job.Host = QStringLiteral("ftp.example");
    job.User = QStringLiteral("u");
    job.Pass = QStringLiteral("p");
    job.Port = 2121;
    job.RemoteDir = QStringLiteral("/pub/data");
    job.LocalDir = QStringLiteral("/backup/data/");
    job.PASV = true;
    job.Enabled = true;
    // One hour, 30 minutes and 30 seconds. The dialog has no field for seconds, so it shows 1 and
    // 30 and stores 1 * 3600 + 30 * 60 = 5400.
    job.TmInterVal = 5430;
    // Deliberately not empty, so that the check for an empty status after storing proves that it
    // was cleared.
    job.StatusText = QStringLiteral("本次同步了(3)个文件");
    return job;
}

// The server as the connect bar read it.
ListingServer Server(bool passive = false, quint32 port = 21, const QString& password = QStringLiteral("p"))
{
    // Protocol, Tls and SshHostKey keep the defaults of ListingServer; tests that need other
    // values set them on the returned copy.
    ListingServer server;
    server.Host = QStringLiteral("h");
    server.User = QStringLiteral("u");
    server.Password = password;
    server.Port = port;
    server.Passive = passive;
    return server;
}

} // namespace

// Qt Test calls the private slots as test functions. A slot ending in _data is not a test itself:
// it fills the table for the slot of the same name, which then runs once per row.
class CTaskDlgTest : public QObject {
    Q_OBJECT

private slots:
    void everyControlHasItsLabelAsName();
    void anExistingJobIsShownAndStoredIntoItsSlot();
    void aNewJobStartsWithFiveMinutesAndItsDirectionFixed();
    void refusedFieldsKeepTheDialogOpen_data();
    void refusedFieldsKeepTheDialogOpen();
    void aFullTableKeepsTheDialogOpen();
    void aChosenFolderSetsTheLocations();
    void aCancelledChoiceChangesNothing();
    void aFileJobGetsNoTrailingSeparator();
    void anEditedJobKeepsItsTls_data();
    void anEditedJobKeepsItsTls();
    void aNewJobTakesTheBarsTls();
    void aFingerprintThatIsNoFingerprintIsRefused();
    void anEditedJobShowsAndStoresItsFiltersAndKeepsItsLimit();
    void aMalformedPatternIsRefusedNamingIt();
    void anEditedSftpJobKeepsItsKeys();
    void aNewSftpJobFromTheBarNeedsNoPassword();
    void sshFieldsThatCannotBeUsedAreRefused_data();
    void sshFieldsThatCannotBeUsedAreRefused();
    void changingTheProtocolMovesTheDefaultPort();
};

// The other tests reach the controls by these names, so this one shows directly which name is
// missing when many of them break together.
void CTaskDlgTest::everyControlHasItsLabelAsName()
{
    StoreLog log;
    CTaskDlg dialog(log.Function(), {});
    QCOMPARE(dialog.windowTitle(), QStringLiteral("TASK"));
    for (const char* name : {"远端位置", "本地位置", "小时", "分钟", "排除", "包含"})
        QVERIFY2(Find<QLineEdit>(dialog, QString::fromUtf8(name)), name);
    for (const char* name : {"同步下载", "同步上传"})
        QVERIFY2(Find<QRadioButton>(dialog, QString::fromUtf8(name)), name);
    QVERIFY(Find<QCheckBox>(dialog, QStringLiteral("PASV模式")));
    QVERIFY(Find<QComboBox>(dialog, QStringLiteral("TLS")));
    QVERIFY(Find<QLineEdit>(dialog, QStringLiteral("证书指纹")));
    QVERIFY(Find<QComboBox>(dialog, QStringLiteral("协议")));
    for (const char* name : {"主机密钥", "密钥文件", "密钥口令"})
        QVERIFY2(Find<QLineEdit>(dialog, QString::fromUtf8(name)), name);
    QVERIFY(Find<QPushButton>(dialog, QStringLiteral("OK")));
    QVERIFY(Find<QPushButton>(dialog, QStringLiteral("选择本地位置")));
    // Since the user cannot type here, the remote location changes only through the local location
    // or the folder chooser.
    QVERIFY(Find<QLineEdit>(dialog, QStringLiteral("远端位置"))->isReadOnly());
}

// Storing an untouched job must keep its connection data, round the interval to whole minutes,
// plan the next run and clear the old status.
void CTaskDlgTest::anExistingJobIsShownAndStoredIntoItsSlot()
{
    StoreLog log;
    CTaskDlg dialog(log.Function(), {});
    dialog.SetExistingJob(4, ExistingJob());
    QCOMPARE(Find<QLineEdit>(dialog, QStringLiteral("小时"))->text(), QStringLiteral("1"));
    QCOMPARE(Find<QLineEdit>(dialog, QStringLiteral("分钟"))->text(), QStringLiteral("30"));
    QCOMPARE(Find<QLineEdit>(dialog, QStringLiteral("远端位置"))->text(), QStringLiteral("/pub/data"));
    QCOMPARE(Find<QLineEdit>(dialog, QStringLiteral("本地位置"))->text(), QStringLiteral("/backup/data/"));
    QVERIFY(Find<QCheckBox>(dialog, QStringLiteral("PASV模式"))->isChecked());
    QVERIFY(Find<QRadioButton>(dialog, QStringLiteral("同步下载"))->isChecked());
    // The direction belongs to the job, so the radio button for the other one is disabled.
    QVERIFY(!Find<QRadioButton>(dialog, QStringLiteral("同步上传"))->isEnabled());

    // Taken before accept() so that NextRun can be checked against a range. The clock may advance
    // while the dialog stores, and an exact comparison would then fail now and then.
    const qint64 before = SystemNow();
    dialog.accept();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // The dialog reports the slot the store answered, 7, while the store was told the index the
    // job was opened from, 4.
    QCOMPARE(dialog.JobIndex(), log.Slot);
    QCOMPARE(log.OpenedFrom, QList<int> {4});
    const SyncJob stored = log.Jobs.value(0);
    QCOMPARE(stored.TmInterVal, 5400);
    QVERIFY(stored.NextRun >= before + 5400 && stored.NextRun <= SystemNow() + 5400);
    QVERIFY(stored.Enabled);
    QVERIFY(stored.StatusText.isEmpty());
    QCOMPARE(stored.Port, quint16(2121));
    QCOMPARE(stored.Host, QStringLiteral("ftp.example"));
    QCOMPARE(stored.Pass, QStringLiteral("p"));
}

// Covers the defaults of a new job, then an upload whose local folder is at first missing. After
// the refusal the same dialog is accepted again with its fields unchanged.
void CTaskDlgTest::aNewJobStartsWithFiveMinutesAndItsDirectionFixed()
{
    StoreLog log;
    CTaskDlg dialog(log.Function(), {});
    // The last two arguments say whether the job is for a single file and whether it uploads.
    dialog.SetNewJob(QStringLiteral("/pub"), Server(true), false, true);
    QCOMPARE(Find<QLineEdit>(dialog, QStringLiteral("小时"))->text(), QStringLiteral("0"));
    QCOMPARE(Find<QLineEdit>(dialog, QStringLiteral("分钟"))->text(), QStringLiteral("5"));
    QVERIFY(Find<QRadioButton>(dialog, QStringLiteral("同步上传"))->isChecked());
    QVERIFY(!Find<QRadioButton>(dialog, QStringLiteral("同步下载"))->isEnabled());
    QVERIFY(Find<QCheckBox>(dialog, QStringLiteral("PASV模式"))->isChecked());
    QTemporaryDir work;
    // Only the path is formed here. The folder is created later, between the two accept() calls.
    const QString site = work.filePath(QStringLiteral("site"));
    Find<QLineEdit>(dialog, QStringLiteral("本地位置"))->setText(site);
    Find<QLineEdit>(dialog, QStringLiteral("小时"))->setText(QStringLiteral("2"));
    Find<QLineEdit>(dialog, QStringLiteral("分钟"))->setText(QStringLiteral("30"));
    // An upload from a folder that is not there is refused at once.
    ModalAnswerer answerer;
    dialog.accept();
    QCOMPARE(answerer.Texts(), QStringList {QStringLiteral("要上传的本地目录 %1 不存在，此任务没有保存。").arg(site)});
    QVERIFY(log.Jobs.isEmpty());
    QVERIFY(QDir().mkpath(site));
    dialog.accept();
    // A new job has no slot yet, which the store sees as -1.
    QCOMPARE(log.OpenedFrom, QList<int> {-1});
    const SyncJob stored = log.Jobs.value(0);
    // 2 * 3600 + 30 * 60 = 9000 seconds.
    QCOMPARE(stored.TmInterVal, 9000);
    // A new job is stored switched off, whereas an edited one keeps the state it had.
    QVERIFY(!stored.Enabled);
    QVERIFY(stored.Action);
    // A folder job gets its local path stored with a closing slash even though none was typed.
    QCOMPARE(stored.LocalDir, site + u'/');
    // Typed by hand, the folder names the remote folder as the chooser would.
    QCOMPARE(stored.RemoteDir, QStringLiteral("/pub/site"));
    QCOMPARE(Find<QLineEdit>(dialog, QStringLiteral("远端位置"))->text(), QStringLiteral("/pub/site"));
}

// Each row spoils one input and leaves the others valid, so the expected message can come from
// that input only.
void CTaskDlgTest::refusedFieldsKeepTheDialogOpen_data()
{
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("hours");
    QTest::addColumn<QString>("minutes");
    // Wider than the 16 bits of a stored port, so that 65536 reaches the dialog as such instead of
    // wrapping to 0.
    QTest::addColumn<uint>("port");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty local location") << "" << "0" << "5" << 21u << QStringLiteral("本地位置为空!");
    QTest::newRow("zero interval") << "/l" << "0" << "0" << 21u << QStringLiteral("请配置正确的时间间隔!");
    QTest::newRow("hours not a number") << "/l" << "abc" << "5" << 21u << QStringLiteral("同步间隔的小时必须是一个不带符号的整数。");
    QTest::newRow("negative minutes") << "/l" << "0" << "-1" << 21u << QStringLiteral("同步间隔的分钟必须是一个不带符号的整数。");
    QTest::newRow("empty hours") << "/l" << "" << "5" << 21u << QStringLiteral("同步间隔的小时必须是一个不带符号的整数。");
    QTest::newRow("port 0") << "/l" << "0" << "5" << 0u << QStringLiteral("PORT: 端口必须在 1 到 65535 之间，此任务没有保存。");
    QTest::newRow("port above 65535") << "/l" << "0" << "5" << 65536u << QStringLiteral("PORT: 端口必须在 1 到 65535 之间，此任务没有保存。");
    // Port 22 is a valid port and not the error here. It tells the test below to leave the
    // password empty.
    QTest::newRow("no password") << "/l" << "0" << "5" << 22u << QStringLiteral("HOST、USER 或 PASS 为空，此任务没有保存。");
    QTest::newRow("relative local location") << "l/in" << "0" << "5" << 21u << QStringLiteral("本地位置必须是以 / 开头的完整路径!");
}

// Runs once per row and expects one message, no call to the store and a dialog that is still open
// with its input.
void CTaskDlgTest::refusedFieldsKeepTheDialogOpen()
{
    QFETCH(QString, local);
    QFETCH(QString, hours);
    QFETCH(QString, minutes);
    QFETCH(uint, port);
    QFETCH(QString, message);
    StoreLog log;
    CTaskDlg dialog(log.Function(), {});
    const QString password = port == 22 ? QString() : QStringLiteral("p");
    dialog.SetNewJob(QStringLiteral("/pub"), Server(false, port, password), false, false);
    // Must be shown first: a dialog that was never shown is not visible either, and the check
    // after the refusal would say nothing.
    dialog.show();
    Find<QLineEdit>(dialog, QStringLiteral("本地位置"))->setText(local);
    Find<QLineEdit>(dialog, QStringLiteral("小时"))->setText(hours);
    Find<QLineEdit>(dialog, QStringLiteral("分钟"))->setText(minutes);
    // Has to exist before the click, because the message is opened and answered while the click is
    // still being handled.
    ModalAnswerer answerer;
    QTest::mouseClick(Find<QPushButton>(dialog, QStringLiteral("OK")), Qt::LeftButton);
    QCOMPARE(answerer.Texts(), QStringList {message});
    QVERIFY(dialog.isVisible());
    QVERIFY(log.Jobs.isEmpty());
    QCOMPARE(dialog.JobIndex(), -1);
    // The values entered stay for the user to mend.
    QCOMPARE(Find<QLineEdit>(dialog, QStringLiteral("小时"))->text(), hours);
}

// Here the input is valid and the store itself refuses, first for lack of room and then because
// saving failed. Both must leave the dialog open, and the second message must carry the error text
// from the store.
void CTaskDlgTest::aFullTableKeepsTheDialogOpen()
{
    StoreLog log;
    log.Answer = SyncCore::ChangeResult::TableFull;
    CTaskDlg dialog(log.Function(), {});
    dialog.SetNewJob(QStringLiteral("/pub"), Server(), false, false);
    dialog.show();
    Find<QLineEdit>(dialog, QStringLiteral("本地位置"))->setText(QStringLiteral("/l"));
    ModalAnswerer answerer;
    dialog.accept();
    QCOMPARE(answerer.Texts(), QStringList {QStringLiteral("任务表已满（最多 99 个任务），此任务没有保存。")});
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.JobIndex(), -1);

    log.Answer = SyncCore::ChangeResult::SaveFailed;
    // Without this the text of the first refusal would still be in the list, and the comparison
    // with a single message would fail.
    answerer.Clear();
    dialog.accept();
    QCOMPARE(answerer.Texts(), QStringList {QStringLiteral("任务文件无法保存，此任务没有保存：disk full")});
    QVERIFY(dialog.isVisible());
}

// Picks a folder twice and checks where each choice starts and what it does to both locations.
void CTaskDlgTest::aChosenFolderSetsTheLocations()
{
    StoreLog log;
    CTaskDlg dialog(log.Function(), {});
    dialog.SetNewJob(QStringLiteral("/pub"), Server(), false, true);
    QStringList starts;
    QTemporaryDir work;
    // Only the second folder is created. The first is replaced before accept(), while the second
    // must exist because this is an upload.
    QVERIFY(QDir().mkpath(work.filePath(QStringLiteral("site"))));
    // One answer per click. A third click would call takeFirst() on an empty list.
    QStringList answers {work.filePath(QStringLiteral("first")), work.filePath(QStringLiteral("site"))};
    dialog.SetFolderChooser([&](const QString& title, const QString& start, QWidget*) {
        Q_ASSERT(title == CTaskDlg::FolderTitle(true));
        starts.append(start);
        return answers.takeFirst();
    });
    Find<QLineEdit>(dialog, QStringLiteral("分钟"))->setText(QStringLiteral("45"));
    QPushButton* folder = Find<QPushButton>(dialog, QStringLiteral("选择本地位置"));
    Find<QLineEdit>(dialog, QStringLiteral("本地位置"))->setText(QStringLiteral("/typed"));
    folder->click();
    folder->click();
    // The chooser opens at whatever the local field holds: the typed path at first, then the
    // folder chosen by the first click.
    QCOMPARE(starts, (QStringList {u"/typed"_s, work.filePath(u"first"_s)}));
    // Each choice starts again from the remote path the dialog was given.
    QCOMPARE(Find<QLineEdit>(dialog, QStringLiteral("远端位置"))->text(), QStringLiteral("/pub/site"));
    QCOMPARE(Find<QLineEdit>(dialog, QStringLiteral("本地位置"))->text(), work.filePath(u"site"_s));
    // What was typed into the interval stays.
    QCOMPARE(Find<QLineEdit>(dialog, QStringLiteral("分钟"))->text(), QStringLiteral("45"));
    dialog.accept();
    QCOMPARE(log.Jobs.value(0).RemoteDir, QStringLiteral("/pub/site"));
    QCOMPARE(log.Jobs.value(0).LocalDir, work.filePath(u"site/"_s));
    QCOMPARE(log.Jobs.value(0).TmInterVal, 45 * 60);
}

// An empty path from the chooser stands for a cancelled choice, and both locations must stay as
// they were.
void CTaskDlgTest::aCancelledChoiceChangesNothing()
{
    StoreLog log;
    CTaskDlg dialog(log.Function(), {});
    dialog.SetExistingJob(2, ExistingJob());
    dialog.SetFolderChooser([](const QString&, const QString&, QWidget*) { return QString(); });
    Find<QPushButton>(dialog, QStringLiteral("选择本地位置"))->click();
    QCOMPARE(Find<QLineEdit>(dialog, QStringLiteral("本地位置"))->text(), QStringLiteral("/backup/data/"));
    QCOMPARE(Find<QLineEdit>(dialog, QStringLiteral("远端位置"))->text(), QStringLiteral("/pub/data"));
}

// For a single file the chosen folder is joined with the name of the remote file: /backup and
// /pub/f.zip give /backup/f.zip. A closing slash as on folder jobs would turn that into a folder
// path.
void CTaskDlgTest::aFileJobGetsNoTrailingSeparator()
{
    StoreLog log;
    CTaskDlg dialog(log.Function(), {});
    dialog.SetNewJob(QStringLiteral("/pub/f.zip"), Server(), true, false);
    dialog.SetFolderChooser([](const QString&, const QString&, QWidget*) { return QStringLiteral("/backup"); });
    Find<QPushButton>(dialog, QStringLiteral("选择本地位置"))->click();
    dialog.accept();
    QCOMPARE(log.Jobs.value(0).LocalDir, QStringLiteral("/backup/f.zip"));
    QVERIFY(log.Jobs.value(0).IsFile);
}

// Two fingerprints of 32 bytes, as openssl prints them and as typed.
const QString PinnedFingerprint = QStringLiteral(
    "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89");
// The same 32 bytes as PinnedFingerprint, but in lower case, without colons, with a prefix and
// with spaces around it. The dialog must store it in the pinned form.
const QString TypedFingerprint = QStringLiteral(
    " sha256:abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789 ");

void CTaskDlgTest::anEditedJobKeepsItsTls_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("fingerprint");
    QTest::addColumn<QString>("shownMode");
    QTest::newRow("off") << int(TlsMode::Off) << QString() << QStringLiteral("不加密");
    QTest::newRow("explicit, system store") << int(TlsMode::Explicit) << QString() << QStringLiteral("显式 TLS");
    QTest::newRow("explicit, pinned") << int(TlsMode::Explicit) << PinnedFingerprint << QStringLiteral("显式 TLS");
    QTest::newRow("implicit, pinned") << int(TlsMode::Implicit) << PinnedFingerprint << QStringLiteral("隐式 TLS");
}

// An edit that touches nothing must store mode and fingerprint as they came in. The fingerprint
// field is enabled only when TLS is on, and an empty fingerprint is accepted with TLS on.
void CTaskDlgTest::anEditedJobKeepsItsTls()
{
    QFETCH(int, mode);
    QFETCH(QString, fingerprint);
    QFETCH(QString, shownMode);
    SyncJob job = ExistingJob();
    job.TLS = TlsMode(mode);
    job.TLSFingerprint = fingerprint;
    StoreLog log;
    CTaskDlg dialog(log.Function(), {});
    dialog.SetExistingJob(2, job);
    QCOMPARE(Find<QComboBox>(dialog, QStringLiteral("TLS"))->currentText(), shownMode);
    QLineEdit* pin = Find<QLineEdit>(dialog, QStringLiteral("证书指纹"));
    QCOMPARE(pin->text(), fingerprint);
    QCOMPARE(pin->isEnabled(), job.TLS != TlsMode::Off);

    dialog.accept();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(log.Jobs.size(), 1);
    QCOMPARE(int(log.Jobs[0].TLS), mode);
    QCOMPARE(log.Jobs[0].TLSFingerprint, fingerprint);
}

// Takes the mode from the server, then stores twice from one dialog: once with a typed fingerprint
// and once with TLS turned off. The log keeps both jobs, so index 1 is the second.
void CTaskDlgTest::aNewJobTakesTheBarsTls()
{
    ListingServer server = Server();
    server.Tls = TlsMode::Implicit;
    StoreLog log;
    CTaskDlg dialog(log.Function(), {});
    dialog.SetNewJob(QStringLiteral("/pub"), server, false, false);
    QCOMPARE(Find<QComboBox>(dialog, QStringLiteral("TLS"))->currentText(), QStringLiteral("隐式 TLS"));
    Find<QLineEdit>(dialog, QStringLiteral("本地位置"))->setText(QStringLiteral("/l"));
    Find<QLineEdit>(dialog, QStringLiteral("证书指纹"))->setText(TypedFingerprint);
    dialog.accept();
    QCOMPARE(log.Jobs.size(), 1);
    QCOMPARE(log.Jobs[0].TLS, TlsMode::Implicit);
    QCOMPARE(log.Jobs[0].TLSFingerprint, PinnedFingerprint);

    // Turned off, the job keeps no certificate it would never check.
    QComboBox* tls = Find<QComboBox>(dialog, QStringLiteral("TLS"));
    tls->setCurrentIndex(tls->findText(QStringLiteral("不加密")));
    QVERIFY(!Find<QLineEdit>(dialog, QStringLiteral("证书指纹"))->isEnabled());
    dialog.accept();
    QCOMPARE(log.Jobs.size(), 2);
    QCOMPARE(log.Jobs[1].TLS, TlsMode::Off);
    QCOMPARE(log.Jobs[1].TLSFingerprint, QString());
}

// The three inputs are too short with 2 bytes, too long with 33 and not hexadecimal at all. The
// typed text must remain in the field after each refusal.
void CTaskDlgTest::aFingerprintThatIsNoFingerprintIsRefused()
{
    StoreLog log;
    CTaskDlg dialog(log.Function(), {});
    SyncJob job = ExistingJob();
    job.TLS = TlsMode::Explicit;
    dialog.SetExistingJob(0, job);
    dialog.show();
    QLineEdit* pin = Find<QLineEdit>(dialog, QStringLiteral("证书指纹"));
    const QStringList typings {QStringLiteral("AB:CD"), PinnedFingerprint + QStringLiteral(":00"), QStringLiteral("证书")};
    for (const QString& typed : typings) {
        pin->setText(typed);
        // Made anew in each round so that its list holds only the message of that round.
        ModalAnswerer answerer;
        dialog.accept();
        QCOMPARE(answerer.Texts(), QStringList {QStringLiteral("证书指纹必须是 SHA-256 指纹（32 个字节的十六进制，冒号可省略），此任务没有保存。")});
        QVERIFY(dialog.isVisible());
        QVERIFY(log.Jobs.isEmpty());
        QCOMPARE(pin->text(), typed);
    }
}

// Patterns are shown in one line, joined by semicolons, and split again when stored.
void CTaskDlgTest::anEditedJobShowsAndStoresItsFiltersAndKeepsItsLimit()
{
    SyncJob job = ExistingJob();
    job.Exclude = QStringList {u"*.tmp"_s, u"a;b"_s};
    job.Include = QStringList {u"keep.tmp"_s};
    job.SpeedLimit = u"08:00,512 18:00,off"_s;
    StoreLog log;
    CTaskDlg dialog(log.Function(), {});
    dialog.SetExistingJob(2, job);
    QLineEdit* exclude = Find<QLineEdit>(dialog, u"排除"_s);
    // A semicolon inside a pattern is escaped to tell it from a separator, so a;b is shown as
    // a\;b. The doubled backslash is C++ notation for one character.
    QCOMPARE(exclude->text(), u"*.tmp; a\\;b"_s);
    QCOMPARE(Find<QLineEdit>(dialog, u"包含"_s)->text(), u"keep.tmp"_s);
    QVERIFY(!exclude->placeholderText().isEmpty());
    exclude->setText(u"*.tmp; a\\;b; /build/"_s);

    dialog.accept();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(log.Jobs.size(), 1);
    // The escaped semicolon does not split, which leaves three patterns, and the spaces after the
    // separators are dropped. The backslash stays in the stored pattern, so comparing with the
    // original a;b would fail.
    QCOMPARE(log.Jobs[0].Exclude, QStringList({u"*.tmp"_s, u"a\\;b"_s, u"/build/"_s}));
    QCOMPARE(log.Jobs[0].Include, job.Include);
    // The job's own limit has no field here; an edit keeps it.
    QCOMPARE(log.Jobs[0].SpeedLimit, job.SpeedLimit);
}

// One good and one broken pattern share the field. The message must quote the one with the
// unclosed bracket; the rest of its wording is left open.
void CTaskDlgTest::aMalformedPatternIsRefusedNamingIt()
{
    StoreLog log;
    CTaskDlg dialog(log.Function(), {});
    dialog.SetExistingJob(2, ExistingJob());
    dialog.show();
    Find<QLineEdit>(dialog, u"包含"_s)->setText(u"ok; [abc"_s);
    ModalAnswerer answerer;
    QTest::mouseClick(Find<QPushButton>(dialog, u"OK"_s), Qt::LeftButton);
    QCOMPARE(answerer.Texts().size(), 1);
    QVERIFY2(answerer.Texts().first().contains(u"“[abc”"_s), qPrintable(answerer.Texts().first()));
    QVERIFY(dialog.isVisible());
    QVERIFY(log.Jobs.isEmpty());
}

// In the form the dialog accepts: the prefix, then 43 base64 characters without padding, which is
// the length 32 bytes take.
const QString HostKey = QStringLiteral("SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU");

// Opens a complete SFTP job and stores it untouched. Controls that matter only to FTP must be
// disabled, and the SSH values must come back unchanged.
void CTaskDlgTest::anEditedSftpJobKeepsItsKeys()
{
    QTemporaryDir folder;
    const QString keyFile = folder.filePath(QStringLiteral("id_ed25519"));
    // The dialog refuses a key file that does not exist, so an empty one is created. Its content
    // plays no part here.
    QFile key(keyFile);
    QVERIFY(key.open(QIODevice::WriteOnly));
    key.close();
    SyncJob job = ExistingJob();
    job.Protocol = JobProtocol::Sftp;
    job.Port = 22;
    job.PASV = false;
    job.SSHHostKey = HostKey;
    job.SSHKeyFile = keyFile;
    job.SSHKeyPass = QStringLiteral("words");
    StoreLog log;
    CTaskDlg dialog(log.Function(), {});
    dialog.SetExistingJob(3, job);
    QCOMPARE(Find<QComboBox>(dialog, QStringLiteral("协议"))->currentText(), QStringLiteral("SFTP"));
    QVERIFY(!Find<QComboBox>(dialog, QStringLiteral("TLS"))->isEnabled());
    QVERIFY(!Find<QCheckBox>(dialog, QStringLiteral("PASV模式"))->isEnabled());
    QCOMPARE(Find<QLineEdit>(dialog, QStringLiteral("主机密钥"))->text(), HostKey);
    QVERIFY(Find<QLineEdit>(dialog, QStringLiteral("主机密钥"))->isEnabled());
    QCOMPARE(Find<QLineEdit>(dialog, QStringLiteral("密钥文件"))->text(), keyFile);
    // Keeps the passphrase from being readable on screen.
    QCOMPARE(Find<QLineEdit>(dialog, QStringLiteral("密钥口令"))->echoMode(), QLineEdit::Password);

    dialog.accept();
    QCOMPARE(log.Jobs.size(), 1);
    const SyncJob& stored = log.Jobs[0];
    QCOMPARE(stored.Protocol, JobProtocol::Sftp);
    QCOMPARE(stored.Port, quint16(22));
    QCOMPARE(stored.SSHHostKey, HostKey);
    QCOMPARE(stored.SSHKeyFile, keyFile);
    QCOMPARE(stored.SSHKeyPass, QStringLiteral("words"));
    QCOMPARE(stored.TLS, TlsMode::Off);
}

// Neither a password nor a key file is given, and the job is still stored. The refused row "no
// password" also uses port 22 with an empty password but leaves the protocol at its default, so
// the port is not what lifts the requirement.
void CTaskDlgTest::aNewSftpJobFromTheBarNeedsNoPassword()
{
    ListingServer server = Server(false, 22, QString());
    server.Protocol = JobProtocol::Sftp;
    server.SshHostKey = HostKey;
    StoreLog log;
    CTaskDlg dialog(log.Function(), {});
    dialog.SetNewJob(QStringLiteral("/srv"), server, false, false);
    Find<QLineEdit>(dialog, QStringLiteral("本地位置"))->setText(QStringLiteral("/l"));
    dialog.accept();
    QCOMPARE(log.Jobs.size(), 1);
    QCOMPARE(log.Jobs[0].Protocol, JobProtocol::Sftp);
    QCOMPARE(log.Jobs[0].SSHHostKey, HostKey);
    QVERIFY(log.Jobs[0].Pass.isEmpty());
}

// Each row leaves the other field empty, which is allowed, so only the filled one can cause the
// refusal. The expected texts come from the dialog itself and follow any change in its wording.
void CTaskDlgTest::sshFieldsThatCannotBeUsedAreRefused_data()
{
    QTest::addColumn<QString>("hostKey");
    QTest::addColumn<QString>("keyFile");
    QTest::addColumn<QString>("message");
    QTest::newRow("an MD5 fingerprint") << "MD5:ab:cd" << "" << CTaskDlg::HostKeyMessage();
    QTest::newRow("a cut fingerprint") << "SHA256:47DEQpj8" << "" << CTaskDlg::HostKeyMessage();
    // The path is absolute and well formed, so what fails is that the file does not exist. In the
    // next row the path is relative.
    QTest::newRow("a key file that is not there") << "" << "/nowhere/id_ed25519" << CTaskDlg::KeyFileMessage();
    QTest::newRow("a relative key file") << "" << "id_ed25519" << CTaskDlg::KeyFileMessage();
}

void CTaskDlgTest::sshFieldsThatCannotBeUsedAreRefused()
{
    QFETCH(QString, hostKey);
    QFETCH(QString, keyFile);
    QFETCH(QString, message);
    SyncJob job = ExistingJob();
    job.Protocol = JobProtocol::Sftp;
    StoreLog log;
    CTaskDlg dialog(log.Function(), {});
    dialog.SetExistingJob(0, job);
    dialog.show();
    Find<QLineEdit>(dialog, QStringLiteral("主机密钥"))->setText(hostKey);
    Find<QLineEdit>(dialog, QStringLiteral("密钥文件"))->setText(keyFile);
    ModalAnswerer answerer;
    dialog.accept();
    QCOMPARE(answerer.Texts(), QStringList {message});
    QVERIFY(dialog.isVisible());
    QVERIFY(log.Jobs.isEmpty());
}

// Switches from FTP to SFTP and back, storing after each switch. The port starts at 21 from
// Server(), becomes 22 and returns to 21.
void CTaskDlgTest::changingTheProtocolMovesTheDefaultPort()
{
    StoreLog log;
    CTaskDlg dialog(log.Function(), {});
    dialog.SetNewJob(QStringLiteral("/pub"), Server(), false, false);
    Find<QLineEdit>(dialog, QStringLiteral("本地位置"))->setText(QStringLiteral("/l"));
    QComboBox* protocols = Find<QComboBox>(dialog, QStringLiteral("协议"));
    protocols->setCurrentIndex(protocols->findText(QStringLiteral("SFTP")));
    QVERIFY(Find<QLineEdit>(dialog, QStringLiteral("主机密钥"))->isEnabled());
    dialog.accept();
    QCOMPARE(log.Jobs.size(), 1);
    QCOMPARE(log.Jobs[0].Protocol, JobProtocol::Sftp);
    QCOMPARE(log.Jobs[0].Port, quint16(22));

    // Back to FTP: nothing of SSH stays with the job.
    Find<QLineEdit>(dialog, QStringLiteral("主机密钥"))->setText(HostKey);
    // The host key was entered while SFTP was active, so the empty value stored below shows that
    // the switch back is what removes it.
    protocols->setCurrentIndex(protocols->findText(QStringLiteral("FTP")));
    QVERIFY(!Find<QLineEdit>(dialog, QStringLiteral("主机密钥"))->isEnabled());
    dialog.accept();
    QCOMPARE(log.Jobs.size(), 2);
    QCOMPARE(log.Jobs[1].Protocol, JobProtocol::Ftp);
    QCOMPARE(log.Jobs[1].Port, quint16(21));
    QCOMPARE(log.Jobs[1].SSHHostKey, QString());
}

// Supplies main() with the application object that widgets need. The moc output is included after
// it because a Q_OBJECT class defined in a .cpp file has its meta-object code compiled in that
// same file.
QTEST_MAIN(CTaskDlgTest)
#include "tst_CTaskDlg.moc"
