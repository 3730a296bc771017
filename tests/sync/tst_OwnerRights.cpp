// Runs of a root process in folders that another account controls: what that
// account plants there (links to root's files and folders, partial files)
// reaches nothing the account could not reach itself.
#include "support/SyncTestBench.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An account with no entry in the account database: the folder's own group stands for its groups.
constexpr uid_t Account = 54321;
constexpr gid_t AccountGroup = 54321;

// Tests read this back after a run: any write through a planted link would change it.
const QByteArray RootSecret = "root's own bytes\n";

// The whole result text of a run without failures. With failures the text goes on after this part,
// so such tests compare only its beginning.
QString Synced(int count)
{
    return QStringLiteral("本次同步了(%1)个文件").arg(count);
}

// lchown acts on a link itself. chown would follow it and give root's secret file to the account,
// and the tests would then prove nothing.
bool GiveToAccount(const QString& path)
{
    return ::lchown(QFile::encodeName(path).constData(), Account, AccountGroup) == 0;
}

// A missing path gives uid_t(-1), which equals neither 0 nor 54321, so an owner check on a file
// that never arrived fails. A link reports its own owner, not its target's.
uid_t OwnerOf(const QString& path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_uid : uid_t(-1);
}

// The link ends up owned by the account, just as if the account had made it; its target stays
// root's.
bool Link(const QString& target, const QString& link)
{
    return QFile::link(target, link) && GiveToAccount(link);
}

// Counts resumed fetches only: "1 REST 1000" matches, while "1 REST 0" starts from the beginning
// and does not.
int RestartCount(const FtpTestServer& server)
{
    return int(server.ReceivedCommands().filter(QRegularExpression(QStringLiteral("^\\d+ REST [1-9]"))).size());
}

} // namespace

class OwnerRightsTest : public QObject {
    Q_OBJECT

private slots:
    void init();

    void filesArriveAsTheFolderOwnersOnEveryConnection_data();
    void filesArriveAsTheFolderOwnersOnEveryConnection();
    void linkedSubfolderToARootFolderReceivesNothing();
    void plantedPartialFilesAreFetchedAfresh_data();
    void plantedPartialFilesAreFetchedAfresh();
    void uploadSendsNothingTheOwnerCannotRead();

private:
    // Folders the account owns, inside a folder that everybody may enter.
    QString AccountFolder(const QString& name) const;

    std::unique_ptr<SyncTestBench> Bench;
    // Root's: a 0600 file and a 0700 folder holding one.
    QString SecretFile;
    QString SecretFolder;
};

void OwnerRightsTest::init()
{
    Bench = std::make_unique<SyncTestBench>();
    QVERIFY(Bench->IsValid());
    // QTemporaryDir makes its folder for the owner alone. Without opening it to 0755 the account
    // could not even reach its own folders, and runs with its rights would fail for the wrong
    // reason.
    QVERIFY(QFile::setPermissions(Bench->Local->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
        | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    SecretFolder = Bench->LocalPath(QStringLiteral("rootonly"));
    SecretFile = Bench->LocalPath(QStringLiteral("rootonly/secret"));
    // Write makes the folder along with the file, so the rights are narrowed afterwards. Both the
    // file and the folder shut the account out, which covers links to either one.
    QVERIFY(TestFiles::Write(SecretFile, RootSecret));
    QVERIFY(QFile::setPermissions(SecretFile, QFile::ReadOwner | QFile::WriteOwner));
    QVERIFY(QFile::setPermissions(SecretFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// Only the last folder of the path changes owner; parents made on the way stay root's. The result
// is empty when making the folder or handing it over fails.
QString OwnerRightsTest::AccountFolder(const QString& name) const
{
    const QString path = Bench->LocalPath(name);
    if (!QDir().mkpath(path) || !GiveToAccount(path))
        return {};
    return path;
}

// The first row is the counterpart: in root's folder the files must stay root's. Four connections
// check that files fetched over further connections get the right owner too.
void OwnerRightsTest::filesArriveAsTheFolderOwnersOnEveryConnection_data()
{
    QTest::addColumn<bool>("accounts");
    QTest::addColumn<int>("connections");
    QTest::newRow("root's folder, one connection") << false << 1;
    QTest::newRow("account's folder, one connection") << true << 1;
    QTest::newRow("account's folder, four connections") << true << 4;
}

void OwnerRightsTest::filesArriveAsTheFolderOwnersOnEveryConnection()
{
    QFETCH(bool, accounts);
    QFETCH(int, connections);
    for (int i = 0; i < 40; ++i)
        QVERIFY(TestFiles::Write(Bench->RemotePath(QStringLiteral("sub/f%1.bin").arg(i)), TestFiles::Pattern(20'000 + i)));
    QVERIFY(Bench->StartServer());
    Bench->Settings.TransferConnections = connections;
    // This folder is not created here, so the nearest existing one is the bench's local folder,
    // which is root's. In the account's case the folder exists and only "mirror" below it is
    // missing.
    QString folder = Bench->LocalPath(QStringLiteral("root's"));
    if (accounts)
        folder = AccountFolder(QStringLiteral("account's"));
    // A folder still to be made takes the rights of the nearest one that exists.
    const QString mirror = folder + QStringLiteral("/mirror");
    const int slot = Bench->AddJob(Bench->MakeJob(false, QStringLiteral("/"), mirror));

    QCOMPARE(Bench->Run(slot), Synced(40));
    // Account's files must belong to 54321, root's to 0; the folders the run makes on the way are
    // held to the same rule as the files.
    const uid_t expected = accounts ? Account : 0;
    QCOMPARE(OwnerOf(mirror), expected);
    QCOMPARE(OwnerOf(mirror + QStringLiteral("/sub")), expected);
    for (int i = 0; i < 40; ++i)
        QCOMPARE(OwnerOf(mirror + QStringLiteral("/sub/f%1.bin").arg(i)), expected);
    // The run's threads are back with root's own rights.
    QVERIFY(QFile::exists(SecretFile));
}

// The account has replaced the subfolder "sub" with a link to root's folder. A run writing there
// with root's rights would drop "planted" into it; instead that one file fails and top.txt still
// arrives.
void OwnerRightsTest::linkedSubfolderToARootFolderReceivesNothing()
{
    QVERIFY(TestFiles::Write(Bench->RemotePath(QStringLiteral("sub/planted")), "account's bytes"));
    QVERIFY(TestFiles::Write(Bench->RemotePath(QStringLiteral("top.txt")), "top"));
    QVERIFY(Bench->StartServer());
    const QString sync = AccountFolder(QStringLiteral("sync"));
    QVERIFY(Link(SecretFolder, sync + QStringLiteral("/sub")));
    const int slot = Bench->AddJob(Bench->MakeJob(false, QStringLiteral("/"), sync));

    QVERIFY(Bench->Run(slot).startsWith(QStringLiteral("本次同步了(1)个文件,失败(1)个:")));
    QCOMPARE(TestFiles::Read(sync + QStringLiteral("/top.txt")), QByteArray("top"));
    // Hidden entries are listed as well, because partial files have names that start with a dot
    // and would otherwise go unnoticed.
    QCOMPARE(QDir(SecretFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList {QStringLiteral("secret")});
}

void OwnerRightsTest::plantedPartialFilesAreFetchedAfresh_data()
{
    QTest::addColumn<QString>("planted");
    QTest::newRow("partial file links to root's file") << "part link";
    QTest::newRow("record links to root's file") << "record link";
    QTest::newRow("partial file belongs to root") << "part of root";
}

// Runs the same job twice. The first run leaves a partial file and its record behind, then one of
// them is swapped for something the account could have planted or should not own. The second run
// must ignore the leftovers, fetch from the first byte and clear them away.
void OwnerRightsTest::plantedPartialFilesAreFetchedAfresh()
{
    QFETCH(QString, planted);
    const QByteArray content = TestFiles::Pattern(300'000);
    QVERIFY(TestFiles::Write(Bench->RemotePath(QStringLiteral("big.bin")), content));
    FtpTestServer::Options options = Bench->ServerOptions();
    // The first run leaves the file unfinished, with its partial file and record as the account's.
    options.BrokenDownloads = FtpTestServer::BrokenDownload {{1000, 3, {}}, false};
    // A fetch gets three attempts and three breaks are set, so the first run uses up both and the
    // second run meets an undisturbed server.
    QVERIFY(Bench->StartServer(options));
    const QString sync = AccountFolder(QStringLiteral("sync"));
    const int slot = Bench->AddJob(Bench->MakeJob(false, QStringLiteral("/"), sync));
    QVERIFY(Bench->Run(slot).startsWith(QStringLiteral("本次同步了(0)个文件,失败(1)个:/big.bin")));
    const QString part = sync + QStringLiteral("/.big.bin.tarnwell-part");
    const QString record = sync + QStringLiteral("/.big.bin.tarnwell-part.info");
    // Both leftovers must start out as the account's, or the change made below would not be the
    // only reason to reject them.
    QCOMPARE(OwnerOf(part), Account);
    QCOMPARE(OwnerOf(record), Account);
    // The first run's own later attempts may have resumed, so only restarts added by the second
    // run count.
    const int restartsBefore = RestartCount(Bench->Server);

    if (planted == QLatin1String("part link")) {
        // The name has to be free first, since a link cannot be made over an existing file.
        QVERIFY(QFile::remove(part));
        QVERIFY(Link(SecretFile, part));
    } else if (planted == QLatin1String("record link")) {
        QVERIFY(QFile::remove(record));
        QVERIFY(Link(SecretFile, record));
    } else {
        // The partial content stays as the first run left it; only the owner changes, so the owner
        // alone must rule out resuming.
        QVERIFY(::lchown(QFile::encodeName(part).constData(), 0, 0) == 0);
    }
    QCOMPARE(Bench->Run(slot), Synced(1));
    QCOMPARE(TestFiles::Read(SecretFile), RootSecret);
    QVERIFY(TestFiles::Read(sync + QStringLiteral("/big.bin")) == content);
    QCOMPARE(OwnerOf(sync + QStringLiteral("/big.bin")), Account);
    // An unchanged count means the second run asked for no offset and took nothing from the
    // leftovers.
    QCOMPARE(RestartCount(Bench->Server), restartsBefore);
    // The partial file, its record and any planted link must be gone, with only the finished file
    // left.
    QCOMPARE(QDir(sync).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList {QStringLiteral("big.bin")});
}

// Root could read both link targets, the account neither. Only ok.txt, the account's own file, may
// reach the server.
void OwnerRightsTest::uploadSendsNothingTheOwnerCannotRead()
{
    const QString up = AccountFolder(QStringLiteral("up"));
    QVERIFY(TestFiles::Write(up + QStringLiteral("/ok.txt"), "ok"));
    QVERIFY(GiveToAccount(up + QStringLiteral("/ok.txt")));
    QVERIFY(Link(SecretFile, up + QStringLiteral("/secret")));
    QVERIFY(Link(SecretFolder, up + QStringLiteral("/folder")));
    QVERIFY(Bench->StartServer());
    const int slot = Bench->AddJob(Bench->MakeJob(true, QStringLiteral("/"), up));

    // Only the beginning is compared, since the text may go on to name what could not be read.
    QVERIFY(Bench->Run(slot).startsWith(Synced(1)));
    QCOMPARE(TestFiles::Read(Bench->RemotePath(QStringLiteral("ok.txt"))), QByteArray("ok"));
    QVERIFY(!QFileInfo::exists(Bench->RemotePath(QStringLiteral("secret"))));
    // Looks for the file inside, not the folder: an empty "folder" on the server would reveal none
    // of root's content.
    QVERIFY(!QFileInfo::exists(Bench->RemotePath(QStringLiteral("folder/secret"))));
}

// A main of its own lets the root check come before any test. Other users cannot give files away
// with lchown, so every test would fail; the exit code 77 keeps such a skip apart from a pass,
// which is 0.
int main(int argc, char* argv[])
{
    if (::geteuid() != 0) {
        std::fputs("skipped: only root works with another account's rights\n", stderr);
        return 77;
    }
    QCoreApplication application(argc, argv);
    OwnerRightsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_OwnerRights.moc"
