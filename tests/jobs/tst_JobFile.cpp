#include "jobs/JobFile.h"
#include "platform/DataProtection.h"
#include "platform/ProfileFile.h"

#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr qint64 LoadTime = 1'700'000'000;

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray Utf16Le(const QString& text)
{
    QStringEncoder encoder(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
    return encoder(text);
}

QByteArray Gbk(const QString& text)
{
    QStringEncoder encoder("GBK");
    return encoder(text);
}

SyncJob MakeJob(const QString& host, const QString& local)
{
    SyncJob job;
    job.Host = host;
    job.User = QStringLiteral("user");
    job.Pass = QStringLiteral("secret");
    job.RemoteDir = QStringLiteral("/pub");
    job.LocalDir = local;
    job.Port = 21;
    job.TmInterVal = 600;
    return job;
}

} // namespace

class JobFileTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void jobFileIsTheExecutablePathWithIni_data();
    void jobFileIsTheExecutablePathWithIni();
    void sectionsLoadIntoTheLowestSlotsAndSaveRenumbered();
    void valuesAreReadByTheJobFileRules_data();
    void valuesAreReadByTheJobFileRules();
    void loadedJobIsDueOneIntervalAfterLoading();
    void sectionWithoutPasswordIsSkippedAndBlankedAtTheNextSave();
    void sectionWithPortZeroLeavesItsSlotFree();
    void sectionsWithTheSameIdentityGiveTwoJobs();
    void plainPasswordIsUsedAndSavedProtected();
    void passwordFromAnotherMachineKeepsTheJobAndItsStoredText();
    void isFileKeyIsWrittenOnlyWhenThereOrSet();
    void longValuesAreCutTo4095Units();
    void windowsWrittenFilesSaveBackByteForByte_data();
    void windowsWrittenFilesSaveBackByteForByte();
    void emptyTableCreatesNoFile();
    void saveWithoutAMachineKeyLeavesTheFileAsItWas();
    void unreadableFileIsNeitherLoadedNorOverwritten();
    void junkLinesAndOtherSectionsSurviveASave();

private:
    QString Path() const { return Folder.filePath(QStringLiteral("tarnwell.INI")); }
    bool Load(JobTable& table) { return JobFile(table, Path(), "GBK").LoadJobFile(); }
    bool Save(JobTable& table) { return JobFile(table, Path(), "GBK").SaveJobFile(); }
    QString Value(const QString& section, const QString& key)
    {
        ProfileFile file;
        return file.Load(Path(), "GBK") ? file.GetString(section, key, QStringLiteral("<missing>")) : QStringLiteral("<unreadable>");
    }

    QTemporaryDir Folder;
    QTemporaryDir MachineFolder;
};

void JobFileTest::initTestCase()
{
    QVERIFY(Folder.isValid() && MachineFolder.isValid());
    const QString machineId = MachineFolder.filePath(QStringLiteral("machine-id"));
    WriteAll(machineId, "0123456789abcdef0123456789abcdef\n");
    qputenv("TARNWELL_MACHINE_ID_FILE", machineId.toLocal8Bit());
}

void JobFileTest::init()
{
    QFile::remove(Path());
}

void JobFileTest::jobFileIsTheExecutablePathWithIni_data()
{
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QString>("jobFile");
    QTest::newRow("no extension") << "/opt/tarnwell/tarnwell" << "/opt/tarnwell/tarnwell.INI";
    QTest::newRow("extension replaced") << "/tools/sync.exe" << "/tools/sync.INI";
    QTest::newRow("dot in the folder only") << "/opt/v1.2/tarnwell" << "/opt/v1.2/tarnwell.INI";
    QTest::newRow("several dots") << "/opt/a.b.c" << "/opt/a.b.INI";
    QTest::newRow("no path") << "" << "";
}

void JobFileTest::jobFileIsTheExecutablePathWithIni()
{
    QFETCH(QString, executable);
    QFETCH(QString, jobFile);
    QCOMPARE(JobFile::JobFilePathFor(executable), jobFile);
}

void JobFileTest::sectionsLoadIntoTheLowestSlotsAndSaveRenumbered()
{
    WriteAll(Path(),
        "[Job03]\r\nHost=three\r\nUser=u\r\nPass=p\r\nRemoteDir=/r3\r\nLocalDir=/l3/\r\nPort=21\r\n"
        "[Job07]\r\nHost=seven\r\nUser=u\r\nPass=p\r\nRemoteDir=/r7\r\nLocalDir=/l7/\r\nPort=2121\r\nIsFile=0\r\n");
    JobTable table;
    QVERIFY(Load(table));
    QCOMPARE(table.JobCount(), 2);
    QCOMPARE(table.Slot(0).Host, QStringLiteral("three"));
    QCOMPARE(table.Slot(1).Host, QStringLiteral("seven"));
    QCOMPARE(table.Slot(1).Port, quint16(2121));

    QVERIFY(Save(table));
    QCOMPARE(Value(QStringLiteral("Job00"), QStringLiteral("Host")), QStringLiteral("three"));
    QCOMPARE(Value(QStringLiteral("Job01"), QStringLiteral("Host")), QStringLiteral("seven"));
    QCOMPARE(Value(QStringLiteral("Job01"), QStringLiteral("Port")), QStringLiteral("2121"));
    for (const QString& section : {QStringLiteral("Job03"), QStringLiteral("Job07")}) {
        for (const char* key : {"Host", "User", "Pass", "RemoteDir", "LocalDir"})
            QCOMPARE(Value(section, QString::fromLatin1(key)), QString());
        QCOMPARE(Value(section, QStringLiteral("Action")), QStringLiteral("down"));
        for (const char* key : {"Port", "TmInterVal", "Enabled", "PASV"})
            QCOMPARE(Value(section, QString::fromLatin1(key)), QStringLiteral("0"));
    }
    QCOMPARE(Value(QStringLiteral("Job03"), QStringLiteral("IsFile")), QStringLiteral("<missing>"));
    QCOMPARE(Value(QStringLiteral("Job07"), QStringLiteral("IsFile")), QStringLiteral("0"));

    JobTable again;
    QVERIFY(Load(again));
    QCOMPARE(again.JobCount(), 2);
    QCOMPARE(again.Slot(0).Host, QStringLiteral("three"));
    QCOMPARE(again.Slot(0).Pass, QStringLiteral("p"));
}

void JobFileTest::valuesAreReadByTheJobFileRules_data()
{
    QTest::addColumn<QByteArray>("keys");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("upload");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("passive");
    QTest::addColumn<int>("interval");
    QTest::newRow("defaults") << QByteArray() << 21 << false << false << false << 0;
    QTest::newRow("up is upload") << QByteArray("Action=up\r\n") << 21 << true << false << false << 0;
    QTest::newRow("UP is download") << QByteArray("Action=UP\r\n") << 21 << false << false << false << 0;
    QTest::newRow("enabled yes is suspended") << QByteArray("Enabled=yes\r\n") << 21 << false << false << false << 0;
    QTest::newRow("enabled and passive") << QByteArray("Enabled=1\r\nPASV=1\r\n") << 21 << false << true << true << 0;
    QTest::newRow("port low 16 bits") << QByteArray("Port=70000\r\n") << 4464 << false << false << false << 0;
    QTest::newRow("port with blanks and junk") << QByteArray("Port=  2121abc\r\n") << 2121 << false << false << false << 0;
    QTest::newRow("interval") << QByteArray("TmInterVal=5430\r\n") << 21 << false << false << false << 5430;
    QTest::newRow("negative interval") << QByteArray("TmInterVal=-60\r\n") << 21 << false << false << false << 0;
    QTest::newRow("interval beyond 32 bits") << QByteArray("TmInterVal=99999999999\r\n") << 21 << false << false << false
                                             << std::numeric_limits<qint32>::max();
}

void JobFileTest::valuesAreReadByTheJobFileRules()
{
    QFETCH(QByteArray, keys);
    QFETCH(int, port);
    QFETCH(bool, upload);
    QFETCH(bool, enabled);
    QFETCH(bool, passive);
    QFETCH(int, interval);
    WriteAll(Path(), "[Job00]\r\nHost=h\r\nUser=u\r\nPass=p\r\nLocalDir=/l/\r\n" + keys);
    JobTable table;
    QVERIFY(Load(table));
    const SyncJob job = table.Slot(0);
    QVERIFY(job.IsInUse());
    QCOMPARE(int(job.Port), port);
    QCOMPARE(job.Action, upload);
    QCOMPARE(job.Enabled, enabled);
    QCOMPARE(job.PASV, passive);
    QCOMPARE(job.TmInterVal, interval);
    QCOMPARE(job.RemoteDir, QString());
}

void JobFileTest::loadedJobIsDueOneIntervalAfterLoading()
{
    WriteAll(Path(), "[Job00]\nHost=h\nUser=u\nPass=p\nLocalDir=/l/\nTmInterVal=3600\nEnabled=1\n");
    JobTable table([] { return LoadTime; });
    QVERIFY(Load(table));
    QCOMPARE(table.Slot(0).NextRun, LoadTime + 3600);
    table.SetClock([] { return LoadTime + 3600; });
    QVERIFY(!table.TakeIfDue(0));
    table.SetClock([] { return LoadTime + 3601; });
    QVERIFY(table.TakeIfDue(0));
}

void JobFileTest::sectionWithoutPasswordIsSkippedAndBlankedAtTheNextSave()
{
    WriteAll(Path(), "[Job00]\nHost=nopass\nUser=u\nPass=\nLocalDir=/l/\n[Job01]\nHost=h\nUser=u\nPass=p\nLocalDir=/l/\n"
                     "[Job02]\nHost=nolocal\nUser=u\nPass=p\n");
    JobTable table;
    QVERIFY(Load(table));
    QCOMPARE(table.JobCount(), 1);
    QCOMPARE(table.Slot(0).Host, QStringLiteral("h"));
    QVERIFY(Save(table));
    QCOMPARE(Value(QStringLiteral("Job00"), QStringLiteral("Host")), QStringLiteral("h"));
    QCOMPARE(Value(QStringLiteral("Job01"), QStringLiteral("Host")), QString());
    QCOMPARE(Value(QStringLiteral("Job02"), QStringLiteral("Host")), QString());
}

void JobFileTest::sectionWithPortZeroLeavesItsSlotFree()
{
    WriteAll(Path(), "[Job00]\nHost=zero\nUser=u\nPass=p\nLocalDir=/l/\nPort=0\n[Job01]\nHost=next\nUser=u\nPass=p\nLocalDir=/l/\n");
    JobTable table;
    QVERIFY(Load(table));
    QCOMPARE(table.JobCount(), 1);
    QCOMPARE(table.Slot(0).Host, QStringLiteral("next"));
}

void JobFileTest::sectionsWithTheSameIdentityGiveTwoJobs()
{
    const QByteArray section = "Host=h\nUser=u\nPass=p\nRemoteDir=/r\nLocalDir=/l/\n";
    WriteAll(Path(), "[Job00]\n" + section + "[Job01]\n" + section);
    JobTable table;
    QVERIFY(Load(table));
    QCOMPARE(table.JobCount(), 2);
}

void JobFileTest::plainPasswordIsUsedAndSavedProtected()
{
    WriteAll(Path(), "[Job00]\nHost=h\nUser=u\nPass=plain secret\nLocalDir=/l/\n");
    JobTable table;
    QVERIFY(Load(table));
    QCOMPARE(table.Slot(0).Pass, QStringLiteral("plain secret"));
    QVERIFY(Save(table));
    const QString stored = Value(QStringLiteral("Job00"), QStringLiteral("Pass"));
    QVERIFY(DataProtection::HasMarker(stored));
    QVERIFY(!ReadAll(Path()).contains("plain secret"));
    QString password;
    QCOMPARE(DataProtection().Unprotect(stored, &password), DataProtection::Result::Unprotected);
    QCOMPARE(password, QStringLiteral("plain secret"));

    // An unchanged password keeps its stored text: the save changes nothing.
    const QByteArray before = ReadAll(Path());
    JobTable again;
    QVERIFY(Load(again));
    QCOMPARE(again.Slot(0).Pass, QStringLiteral("plain secret"));
    QVERIFY(Save(again));
    QCOMPARE(ReadAll(Path()), before);
}

void JobFileTest::passwordFromAnotherMachineKeepsTheJobAndItsStoredText()
{
    const QString otherMachine = MachineFolder.filePath(QStringLiteral("other-machine-id"));
    WriteAll(otherMachine, "ffffffffffffffffffffffffffffffff\n");
    const QByteArray ownId = qgetenv("TARNWELL_MACHINE_ID_FILE");
    qputenv("TARNWELL_MACHINE_ID_FILE", otherMachine.toLocal8Bit());
    const QString foreign = DataProtection().Protect(QStringLiteral("secret"));
    qputenv("TARNWELL_MACHINE_ID_FILE", ownId);
    QVERIFY(DataProtection::HasMarker(foreign));

    WriteAll(Path(), "[Job00]\r\nHost=h\r\nUser=u\r\nPass=" + foreign.toLatin1() + "\r\nLocalDir=/l/\r\n");
    JobTable table;
    QVERIFY(Load(table));
    const SyncJob job = table.Slot(0);
    QVERIFY(job.IsInUse());
    QVERIFY(job.Pass.isEmpty());
    QCOMPARE(job.UnreadablePass, foreign);
    QVERIFY(Save(table));
    QCOMPARE(Value(QStringLiteral("Job00"), QStringLiteral("Pass")), foreign);
}

void JobFileTest::isFileKeyIsWrittenOnlyWhenThereOrSet()
{
    WriteAll(Path(), "[Job00]\nHost=a\nUser=u\nPass=p\nLocalDir=/a/\n[Job01]\nHost=b\nUser=u\nPass=p\nLocalDir=/b/\nIsFile=1\n");
    JobTable table;
    QVERIFY(Load(table));
    QVERIFY(table.Slot(1).IsFile);
    SyncJob directoryJob = table.Slot(1);
    directoryJob.IsFile = false;
    table.StoreJob(directoryJob);
    SyncJob fileJob = MakeJob(QStringLiteral("c"), QStringLiteral("/c/f.zip"));
    fileJob.IsFile = true;
    QCOMPARE(table.StoreJob(fileJob), 2);
    QVERIFY(Save(table));
    QCOMPARE(Value(QStringLiteral("Job00"), QStringLiteral("IsFile")), QStringLiteral("<missing>"));
    QCOMPARE(Value(QStringLiteral("Job01"), QStringLiteral("IsFile")), QStringLiteral("0"));
    QCOMPARE(Value(QStringLiteral("Job02"), QStringLiteral("IsFile")), QStringLiteral("1"));
}

void JobFileTest::longValuesAreCutTo4095Units()
{
    WriteAll(Path(), "[Job00]\nHost=" + QByteArray(5000, 'h') + "\nUser=u\nPass=p\nLocalDir=/l/\n");
    JobTable table;
    QVERIFY(Load(table));
    QCOMPARE(table.Slot(0).Host, QString(4095, u'h'));
}

void JobFileTest::windowsWrittenFilesSaveBackByteForByte_data()
{
    QTest::addColumn<QString>("encoding");
    QTest::newRow("UTF-16LE with BOM") << "utf16";
    QTest::newRow("GBK") << "gbk";
}

// The file as the Windows profile functions leave it: CR LF, comments and
// keys of its own; a load and save without changes gives back the same bytes,
// and a new job adds only its own section.
void JobFileTest::windowsWrittenFilesSaveBackByteForByte()
{
    QFETCH(QString, encoding);
    const QString pass = DataProtection().Protect(QStringLiteral("密码"));
    const QString text = QStringLiteral(
                             "; 同步任务\r\n"
                             "[Settings]\r\nTheme=Blue\r\n"
                             "[Job00]\r\nHost=ftp.example.cn\r\nUser=张三\r\nPass=%1\r\nRemoteDir=/公共/资料\r\n"
                             "LocalDir=D:\\备份\\数据\\\r\nAction=down\r\nPort=21\r\nTmInterVal=3600\r\nEnabled=1\r\nPASV=1\r\n"
                             "Note=kept\r\n")
                             .arg(pass);
    const QByteArray original = encoding == QLatin1String("utf16") ? Utf16Le(text) : Gbk(text);
    WriteAll(Path(), original);

    JobTable table;
    QVERIFY(Load(table));
    const SyncJob job = table.Slot(0);
    QCOMPARE(job.User, QStringLiteral("张三"));
    QCOMPARE(job.Pass, QStringLiteral("密码"));
    QCOMPARE(job.RemoteDir, QStringLiteral("/公共/资料"));
    QCOMPARE(job.LocalDir, QStringLiteral("D:\\备份\\数据\\"));
    QVERIFY(job.Enabled && job.PASV);
    QVERIFY(Save(table));
    QCOMPARE(ReadAll(Path()), original);

    QCOMPARE(table.StoreJob(MakeJob(QStringLiteral("新主机"), QStringLiteral("/下载/"))), 1);
    QVERIFY(Save(table));
    const QByteArray saved = ReadAll(Path());
    QVERIFY(saved.startsWith(original));
    QCOMPARE(Value(QStringLiteral("Job01"), QStringLiteral("Host")), QStringLiteral("新主机"));
    QCOMPARE(Value(QStringLiteral("Job01"), QStringLiteral("LocalDir")), QStringLiteral("/下载/"));
}

void JobFileTest::emptyTableCreatesNoFile()
{
    JobTable table;
    QVERIFY(Load(table));
    QCOMPARE(table.JobCount(), 0);
    QVERIFY(Save(table));
    QVERIFY(!QFile::exists(Path()));
}

void JobFileTest::saveWithoutAMachineKeyLeavesTheFileAsItWas()
{
    const QByteArray original = "[Job03]\r\nHost=h\r\nUser=u\r\nPass=plain\r\nLocalDir=/l/\r\n";
    WriteAll(Path(), original);
    const QByteArray ownId = qgetenv("TARNWELL_MACHINE_ID_FILE");
    qputenv("TARNWELL_MACHINE_ID_FILE", MachineFolder.filePath(QStringLiteral("missing")).toLocal8Bit());
    JobTable table;
    JobFile file(table, Path(), "GBK");
    const bool loaded = file.LoadJobFile();
    const bool saved = file.SaveJobFile();
    qputenv("TARNWELL_MACHINE_ID_FILE", ownId);
    QVERIFY(loaded);
    QCOMPARE(table.Slot(0).Pass, QStringLiteral("plain"));
    QVERIFY(!saved);
    QVERIFY(!file.ErrorString().isEmpty());
    QCOMPARE(ReadAll(Path()), original);
}

void JobFileTest::unreadableFileIsNeitherLoadedNorOverwritten()
{
    QVERIFY(QDir(Folder.path()).mkdir(QStringLiteral("tarnwell.INI")));
    JobTable table;
    QVERIFY(!JobFile(table, Path(), "GBK").LoadJobFile());
    table.StoreJob(MakeJob(QStringLiteral("h"), QStringLiteral("/l/")));
    JobFile file(table, Path(), "GBK");
    QVERIFY(!file.SaveJobFile());
    QVERIFY(!file.ErrorString().isEmpty());
    QVERIFY(QFileInfo(Path()).isDir());
    QVERIFY(QDir(Path()).removeRecursively());
}

void JobFileTest::junkLinesAndOtherSectionsSurviveASave()
{
    const QByteArray junk = "garbage without equals\n[Job01\n=value without key\n[Other]\nkey=value\n";
    WriteAll(Path(), "[Job00]\nHost=h\nUser=u\nPass=p\nLocalDir=/l/\n" + junk + "[Job02]\nHost=second\nUser=u\nPass=p\nLocalDir=/s/\n");
    JobTable table;
    QVERIFY(Load(table));
    QCOMPARE(table.JobCount(), 2);
    QVERIFY(Save(table));
    const QByteArray saved = ReadAll(Path());
    for (const QByteArray& line : junk.split('\n'))
        QVERIFY2(saved.contains(QByteArray(line + '\n')), line.constData());
    QCOMPARE(Value(QStringLiteral("Other"), QStringLiteral("key")), QStringLiteral("value"));
    QCOMPARE(Value(QStringLiteral("Job01"), QStringLiteral("Host")), QStringLiteral("second"));
    QCOMPARE(Value(QStringLiteral("Job02"), QStringLiteral("Host")), QString());
}

QTEST_GUILESS_MAIN(JobFileTest)
#include "tst_JobFile.moc"
