/*
 * Checks how a JobTable is read from and written to an INI job file, down to single bytes, file
 * modes and failed saves. A typical test writes raw bytes with WriteAll, loads them, changes the
 * table and saves; it then reads the result as single keys through Value, as bytes through
 * ReadAll, or as a second table compared through AllFields. The rows share one path, which init
 * clears beforehand, and a machine id file named in the environment, on which password protection
 * depends. Tests that change limits, the umask or that variable put them back before checking,
 * because a failed check returns at once.
 */
#include "jobs/JobFile.h"
#include "platform/DataProtection.h"
#include "platform/ProfileFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <thread>

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A fixed time for the injected clock, so the due times can be stated exactly.
constexpr qint64 LoadTime = 1'700'000'000;

// An unreadable file and an empty one both give an empty array, so callers that depend on the
// difference have to check for emptiness themselves.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed check in here marks the test as failed but returns from this helper alone; the caller
// goes on.
void WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray Utf16Le(const QString& text)
{
    // Without this flag the encoder writes no byte order mark, and these files are meant to start
    // with one.
    QStringEncoder encoder(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
    return encoder(text);
}

QByteArray Gbk(const QString& text)
{
    // Asked for by name because GBK is not among Qt's built-in encodings; this needs a Qt built
    // with ICU.
    QStringEncoder encoder("GBK");
    return encoder(text);
}

// A complete job with a port, a password and an interval of 600 seconds; the fields not set here
// keep their defaults. Tests alter the copy before storing it.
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

QStringList Entries(const QString& folder)
{
    // Hidden entries are listed too, so a temporary file that a failed save forgot would show up.
    return QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden, QDir::Name);
}

// Every field that the file stores, to compare a job with its reloaded self.
QStringList Fields(const SyncJob& job)
{
    // A field that is added to the job file has to be added here as well, or the reload
    // comparisons will pass without looking at it.
    return {job.Host, job.User, job.Pass, job.RemoteDir, job.LocalDir, QString::number(job.Port),
            QString::number(job.Action), QString::number(job.TmInterVal), QString::number(job.Enabled),
            QString::number(job.PASV), QString::number(job.IsFile), TlsModeName(job.TLS), job.TLSFingerprint,
            job.Exclude.join(u'|'), job.Include.join(u'|'), job.SpeedLimit, ProtocolName(job.Protocol, job.TLS),
            job.SSHHostKey, job.SSHKeyFile, job.SSHKeyPass};
}

QList<QStringList> AllFields(const JobTable& table)
{
    QList<QStringList> jobs;
    for (int index = 0; index < JobTable::MaxJobs; ++index) {
        // The slot number leads each entry, so two tables are equal only if their jobs also sit in
        // the same slots.
        if (table.Slot(index).IsInUse())
            jobs.append(QStringList{QString::number(index)} + Fields(table.Slot(index)));
    }
    return jobs;
}

// What a save onto a full file system left behind, gathered where that file
// system is visible.
struct FullDiskOutcome {
    // The defaults describe a failed test: if the helper gives up early, FullSaved is still true
    // and the first check catches it.
    bool FullSaved = true;
    QString Error;
    bool OldKept = false;
    // Listed before room is made again, so it shows what the failed save left behind.
    QStringList Left;
    bool LaterSaved = false;
    int JobsAfter = 0;
};

// Fills the folder's file system up (or lets the caller's limit stand in
// for it), saves a bigger job file, then makes room and saves again.
FullDiskOutcome SaveOntoAFullDisk(const QString& folder, const std::function<void()>& fill,
                                  const std::function<void()>& makeRoom)
{
    // Collects results instead of checking them, since one caller runs this on a second thread,
    // and the test function checks after the join. It uses the path three times: a save that has
    // to work, one that has to fail, and one after makeRoom that has to work again.
    FullDiskOutcome outcome;
    const QString path = folder + QStringLiteral("/tarnwell.INI");
    JobTable table;
    table.StoreJob(MakeJob(QStringLiteral("one"), QStringLiteral("/one/")));
    table.StoreJob(MakeJob(QStringLiteral("two"), QStringLiteral("/two/")));
    // The first save needs to succeed while there is still room, or there would be no old file to
    // protect.
    if (!JobFile(table, path, "GBK").SaveJobFile())
        return outcome;
    const QByteArray old = ReadAll(path);

    fill();
    // The 3000 letters make the new file far larger than the old, so it cannot fit into the little
    // room that fill leaves.
    table.StoreJob(MakeJob(QStringLiteral("three"), QStringLiteral("/three/") + QString(3000, u'x') + u'/'));
    JobFile file(table, path, "GBK");
    outcome.FullSaved = file.SaveJobFile();
    outcome.Error = file.ErrorString();
    // The check for emptiness keeps two failed reads from counting as an unchanged file.
    outcome.OldKept = !old.isEmpty() && ReadAll(path) == old;
    outcome.Left = Entries(folder);

    makeRoom();
    outcome.LaterSaved = JobFile(table, path, "GBK").SaveJobFile();
    // Loaded into a new table, so the count comes from the file and not from memory.
    JobTable again;
    JobFile(again, path, "GBK").LoadJobFile();
    outcome.JobsAfter = again.JobCount();
    return outcome;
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
    void tlsKeysAreReadAndOlderFilesMeanOff_data();
    void tlsKeysAreReadAndOlderFilesMeanOff();
    void tlsKeysAreWrittenOnlyWhenThereOrSet();
    void filtersAndLimitAreOneValueEachWrittenOnlyWhenThereOrSet();
    void protocolKeyIsReadOverTheTlsKey_data();
    void protocolKeyIsReadOverTheTlsKey();
    void sftpKeysAreWrittenOnlyWhenThereOrSet();
    void sftpJobNeedsNoPassword();
    void keyPassphraseFromAnotherMachineKeepsItsStoredText();
    void longValuesAreCutTo4095Units();
    void windowsWrittenFilesSaveBackByteForByte_data();
    void windowsWrittenFilesSaveBackByteForByte();
    void emptyTableCreatesNoFile();
    void saveWithoutAMachineKeyLeavesTheFileAsItWas();
    void unreadableFileIsNeitherLoadedNorOverwritten();
    void junkLinesAndOtherSectionsSurviveASave();
    void saveOntoAFullDiskFailsAndLeavesTheOldFile_data();
    void saveOntoAFullDiskFailsAndLeavesTheOldFile();
    void newJobInAUtf16FileWithAnOddByteCountLoads();
    void saveNeverChangesHowAValueReads_data();
    void saveNeverChangesHowAValueReads();
    void sectionWithAnUnusablePortOutlivesSaves_data();
    void sectionWithAnUnusablePortOutlivesSaves();
    void valueWithALineBreakFailsTheWholeSave_data();
    void valueWithALineBreakFailsTheWholeSave();
    void saveKeepsTheFilesModeOwnerAndGroup_data();
    void saveKeepsTheFilesModeOwnerAndGroup();
    void aGroupMemberSavesASharedFileKeepingItsGroupAndMode();

private:
    QString Path() const { return Folder.filePath(QStringLiteral("tarnwell.INI")); }
    // Load and Save each use a JobFile of their own, so whatever a save needs to know about an
    // earlier load has to come from the table or from the file itself.
    bool Load(JobTable& table) { return JobFile(table, Path(), "GBK").LoadJobFile(); }
    bool Save(JobTable& table) { return JobFile(table, Path(), "GBK").SaveJobFile(); }
    // Reads one key through ProfileFile instead of JobFile. The defaults tell three cases apart:
    // an empty string is a key that is there but blank, "<missing>" a key that is absent, and
    // "<unreadable>" a file that did not load.
    QString Value(const QString& section, const QString& key)
    {
        ProfileFile file;
        return file.Load(Path(), "GBK") ? file.GetString(section, key, QStringLiteral("<missing>")) : QStringLiteral("<unreadable>");
    }

    QTemporaryDir Folder;
    // Kept apart from Folder, because some tests change the mode and owner of the job file's
    // folder.
    QTemporaryDir MachineFolder;
};

void JobFileTest::initTestCase()
{
    QVERIFY(Folder.isValid() && MachineFolder.isValid());
    const QString machineId = MachineFolder.filePath(QStringLiteral("machine-id"));
    WriteAll(machineId, "0123456789abcdef0123456789abcdef\n");
    // Points password protection at a known id, so the tests do not depend on the machine they run
    // on and can play another machine by switching the variable.
    qputenv("TARNWELL_MACHINE_ID_FILE", machineId.toLocal8Bit());
}

// Runs before every data row. It removes a file but not a folder, so a test that puts a folder at
// this path has to remove it itself.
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
    // The dot belongs to a folder. Cutting at the last dot of the whole path would give
    // "/opt/v1.INI".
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

// Section numbers are not slot numbers: Job03 and Job07 load into slots 0 and 1 and are saved as
// Job00 and Job01. The old sections stay in the file with blanked values, so that the next load
// skips them.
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
        // Blank has a form per key: text becomes empty, Action becomes "down" and numbers become
        // 0.
        QCOMPARE(Value(section, QStringLiteral("Action")), QStringLiteral("down"));
        for (const char* key : {"Port", "TmInterVal", "Enabled", "PASV"})
            QCOMPARE(Value(section, QString::fromLatin1(key)), QStringLiteral("0"));
    }
    // Blanking fills optional keys only where they already stand. Job07 had an IsFile key and
    // Job03 did not.
    QCOMPARE(Value(QStringLiteral("Job03"), QStringLiteral("IsFile")), QStringLiteral("<missing>"));
    QCOMPARE(Value(QStringLiteral("Job07"), QStringLiteral("IsFile")), QStringLiteral("0"));

    JobTable again;
    QVERIFY(Load(again));
    QCOMPARE(again.JobCount(), 2);
    QCOMPARE(again.Slot(0).Host, QStringLiteral("three"));
    // The save stored the password in protected form, and loading turns it back into the plain
    // text.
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
    // The comparison is case-sensitive, so anything other than "up" in lower case leaves the job a
    // download.
    QTest::newRow("UP is download") << QByteArray("Action=UP\r\n") << 21 << false << false << false << 0;
    QTest::newRow("enabled yes is suspended") << QByteArray("Enabled=yes\r\n") << 21 << false << false << false << 0;
    QTest::newRow("enabled and passive") << QByteArray("Enabled=1\r\nPASV=1\r\n") << 21 << false << true << true << 0;
    // The number is cut to 16 bits: 70000 - 65536 = 4464.
    QTest::newRow("port low 16 bits") << QByteArray("Port=70000\r\n") << 4464 << false << false << false << 0;
    // Leading blanks are passed over and the digits are read up to the first other character.
    QTest::newRow("port with blanks and junk") << QByteArray("Port=  2121abc\r\n") << 2121 << false << false << false << 0;
    QTest::newRow("interval") << QByteArray("TmInterVal=5430\r\n") << 21 << false << false << false << 5430;
    QTest::newRow("negative interval") << QByteArray("TmInterVal=-60\r\n") << 21 << false << false << false << 0;
    // Held at the largest 32-bit value, 2147483647, instead of wrapping round. A negative interval
    // in the row above becomes 0.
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
    // The tested keys go at the end, so they still belong to [Job00]; the keys before them are
    // enough for a job that counts as in use.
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
    // A missing RemoteDir reads as empty and does not disqualify the section.
    QCOMPARE(job.RemoteDir, QString());
}

// Loading sets NextRun to the clock's time plus the interval, so a job does not start the moment
// the program does.
void JobFileTest::loadedJobIsDueOneIntervalAfterLoading()
{
    WriteAll(Path(), "[Job00]\nHost=h\nUser=u\nPass=p\nLocalDir=/l/\nTmInterVal=3600\nEnabled=1\n");
    JobTable table([] { return LoadTime; });
    QVERIFY(Load(table));
    QCOMPARE(table.Slot(0).NextRun, LoadTime + 3600);
    table.SetClock([] { return LoadTime + 3600; });
    // At exactly NextRun, 1700003600, the job is not due yet; a second later it is.
    QVERIFY(!table.TakeIfDue(0));
    table.SetClock([] { return LoadTime + 3601; });
    QVERIFY(table.TakeIfDue(0));
}

// A section without a password or without a local folder gives no job and takes no slot. Job01
// therefore loads into slot 0, and the save writes it over Job00 and blanks the other two.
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

// Port 0 marks a section as unusable, so the next section gets slot 0. That such a section is not
// blanked on a save is covered further down.
void JobFileTest::sectionWithPortZeroLeavesItsSlotFree()
{
    WriteAll(Path(), "[Job00]\nHost=zero\nUser=u\nPass=p\nLocalDir=/l/\nPort=0\n[Job01]\nHost=next\nUser=u\nPass=p\nLocalDir=/l/\n");
    JobTable table;
    QVERIFY(Load(table));
    QCOMPARE(table.JobCount(), 1);
    QCOMPARE(table.Slot(0).Host, QStringLiteral("next"));
}

// Loading does not merge sections, even if host, user and both folders are the same. Storing into
// the table does replace a job with the same identity, as other tests here rely on.
void JobFileTest::sectionsWithTheSameIdentityGiveTwoJobs()
{
    const QByteArray section = "Host=h\nUser=u\nPass=p\nRemoteDir=/r\nLocalDir=/l/\n";
    WriteAll(Path(), "[Job00]\n" + section + "[Job01]\n" + section);
    JobTable table;
    QVERIFY(Load(table));
    QCOMPARE(table.JobCount(), 2);
}

// A password typed into the file by hand has no marker and is taken as it stands; the first save
// replaces it with protected text.
void JobFileTest::plainPasswordIsUsedAndSavedProtected()
{
    WriteAll(Path(), "[Job00]\nHost=h\nUser=u\nPass=plain secret\nLocalDir=/l/\n");
    JobTable table;
    QVERIFY(Load(table));
    QCOMPARE(table.Slot(0).Pass, QStringLiteral("plain secret"));
    QVERIFY(Save(table));
    const QString stored = Value(QStringLiteral("Job00"), QStringLiteral("Pass"));
    QVERIFY(DataProtection::HasMarker(stored));
    // Looks at the raw bytes, so a copy of the password in any place of the file would be found,
    // not just one under the Pass key.
    QVERIFY(!ReadAll(Path()).contains("plain secret"));
    QString password;
    // Undone by a separate DataProtection object, which shows that the stored text is enough on
    // this machine.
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
    // The variable points at the other id just for the one call to Protect. After it is put back,
    // the text looks like one from a file copied over from elsewhere.
    qputenv("TARNWELL_MACHINE_ID_FILE", otherMachine.toLocal8Bit());
    const QString foreign = DataProtection().Protect(QStringLiteral("secret"));
    qputenv("TARNWELL_MACHINE_ID_FILE", ownId);
    QVERIFY(DataProtection::HasMarker(foreign));

    WriteAll(Path(), "[Job00]\r\nHost=h\r\nUser=u\r\nPass=" + foreign.toLatin1() + "\r\nLocalDir=/l/\r\n");
    JobTable table;
    QVERIFY(Load(table));
    const SyncJob job = table.Slot(0);
    QVERIFY(job.IsInUse());
    // The job is kept although its password cannot be read. The stored text goes to
    // UnreadablePass, from where the save writes it back, so the file still works on the machine
    // it came from.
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
    // Host, user and folders are unchanged, so this replaces the job in slot 1 instead of adding
    // one; the next new job gets slot 2.
    table.StoreJob(directoryJob);
    SyncJob fileJob = MakeJob(QStringLiteral("c"), QStringLiteral("/c/f.zip"));
    fileJob.IsFile = true;
    QCOMPARE(table.StoreJob(fileJob), 2);
    QVERIFY(Save(table));
    // The three cases of an optional key: absent and at its default, it stays absent; present, it
    // is updated even to 0; set to something else, it is added.
    QCOMPARE(Value(QStringLiteral("Job00"), QStringLiteral("IsFile")), QStringLiteral("<missing>"));
    QCOMPARE(Value(QStringLiteral("Job01"), QStringLiteral("IsFile")), QStringLiteral("0"));
    QCOMPARE(Value(QStringLiteral("Job02"), QStringLiteral("IsFile")), QStringLiteral("1"));
}

void JobFileTest::tlsKeysAreReadAndOlderFilesMeanOff_data()
{
    const QString fingerprint = QStringLiteral(
        "58:54:2A:67:C0:5B:6B:30:50:67:87:AF:CF:3C:19:88:06:CF:3D:B0:42:57:0A:3C:E9:BB:86:2C:E9:79:2F:0A");
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("pinned");
    QTest::newRow("no keys, as older files") << QByteArray() << int(TlsMode::Off) << QString();
    QTest::newRow("off") << QByteArray("TLS=off\n") << int(TlsMode::Off) << QString();
    QTest::newRow("empty") << QByteArray("TLS=\n") << int(TlsMode::Off) << QString();
    QTest::newRow("explicit") << QByteArray("TLS=explicit\n") << int(TlsMode::Explicit) << QString();
    QTest::newRow("implicit, upper case") << QByteArray("TLS=IMPLICIT\n") << int(TlsMode::Implicit) << QString();
    // A misspelt value must not end in a clear text login, so every word other than off counts as
    // a wish for TLS.
    QTest::newRow("an unknown word still asks for TLS") << QByteArray("TLS=yes\n") << int(TlsMode::Explicit) << QString();
    // Loading brings the fingerprint into the upper-case form with colons, whatever form the file
    // has.
    QTest::newRow("a fingerprint in lower case without colons")
        << QByteArray("TLS=explicit\nTLSFingerprint=") + QString(fingerprint).remove(u':').toLower().toLatin1() + '\n'
        << int(TlsMode::Explicit) << fingerprint;
    // Text that is no fingerprint is kept and not dropped; an emptied field would look like a job
    // without a pin.
    QTest::newRow("a fingerprint that is none stays as written")
        << QByteArray("TLS=explicit\nTLSFingerprint=not-a-fingerprint\n") << int(TlsMode::Explicit)
        << QStringLiteral("not-a-fingerprint");
}

void JobFileTest::tlsKeysAreReadAndOlderFilesMeanOff()
{
    QFETCH(QByteArray, lines);
    QFETCH(int, mode);
    QFETCH(QString, pinned);
    WriteAll(Path(), "[Job00]\nHost=a\nUser=u\nPass=p\nLocalDir=/a/\n" + lines);
    JobTable table;
    QVERIFY(Load(table));
    QCOMPARE(int(table.Slot(0).TLS), mode);
    QCOMPARE(table.Slot(0).TLSFingerprint, pinned);
}

void JobFileTest::filtersAndLimitAreOneValueEachWrittenOnlyWhenThereOrSet()
{
    WriteAll(Path(), "[Job00]\nHost=a\nUser=u\nPass=p\nLocalDir=/a/\n"
                     "[Job01]\nHost=b\nUser=u\nPass=p\nLocalDir=/b/\nExclude= *.tmp ;a\\;b;; build/ \nInclude=keep.tmp\n"
                     "SpeedLimit=08:00,512 18:00,off\n");
    JobTable table;
    QVERIFY(Load(table));
    // The value is split at semicolons, blanks around each part are trimmed and empty parts fall
    // away. A semicolon behind a backslash does not split, and the backslash stays in the pattern,
    // so three patterns come out of this line.
    QCOMPARE(table.Slot(1).Exclude, QStringList({QStringLiteral("*.tmp"), QStringLiteral("a\\;b"), QStringLiteral("build/")}));
    QCOMPARE(table.Slot(1).Include, QStringList {QStringLiteral("keep.tmp")});
    QCOMPARE(table.Slot(1).SpeedLimit, QStringLiteral("08:00,512 18:00,off"));
    SyncJob filtered = MakeJob(QStringLiteral("c"), QStringLiteral("/c/"));
    filtered.Exclude = QStringList {QStringLiteral("x\\;y"), QStringLiteral("/out/**")};
    QCOMPARE(table.StoreJob(filtered), 2);
    QVERIFY(Save(table));
    const auto value = [this](int slot, const char* key) { return Value(JobFile::SectionName(slot), QLatin1String(key)); };
    QCOMPARE(value(0, "Exclude"), QStringLiteral("<missing>"));
    QCOMPARE(value(0, "SpeedLimit"), QStringLiteral("<missing>"));
    // Saved as one value joined with "; ", so the odd spacing and the empty part of the original
    // are gone.
    QCOMPARE(value(1, "Exclude"), QStringLiteral("*.tmp; a\\;b; build/"));
    QCOMPARE(value(2, "Exclude"), QStringLiteral("x\\;y; /out/**"));
    QCOMPARE(value(2, "Include"), QStringLiteral("<missing>"));

    JobTable again;
    QVERIFY(Load(again));
    QCOMPARE(AllFields(again), AllFields(table));
    // A deleted job's section is blanked: no filter is left behind.
    table.DeleteJob(1);
    QVERIFY(Save(table));
    QCOMPARE(value(1, "Exclude"), QString());
    QCOMPARE(value(1, "SpeedLimit"), QString());
}

// The protocol comes from two keys. TLS alone still means FTPS, as files without a Protocol key
// have it, and where the two keys disagree the protected reading wins.
void JobFileTest::protocolKeyIsReadOverTheTlsKey_data()
{
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<int>("port");
    QTest::newRow("no keys, as older files") << QByteArray() << "ftp" << 21;
    QTest::newRow("TLS alone, as FTPS jobs are kept") << QByteArray("TLS=explicit\n") << "ftps" << 21;
    QTest::newRow("ftp") << QByteArray("Protocol=ftp\n") << "ftp" << 21;
    QTest::newRow("ftp with TLS: the TLS key protects") << QByteArray("Protocol=ftp\nTLS=implicit\n") << "ftps" << 21;
    QTest::newRow("ftps without a TLS key") << QByteArray("Protocol=ftps\n") << "ftps" << 21;
    // The default port depends on the protocol, so it cannot be settled before the Protocol key
    // has been read.
    QTest::newRow("sftp, port 22 unless given") << QByteArray("Protocol=sftp\n") << "sftp" << 22;
    QTest::newRow("SFTP, upper case, own port") << QByteArray("Protocol= SFTP \nPort=2222\n") << "sftp" << 2222;
    // Like an unknown TLS word, an unknown protocol becomes FTPS and not plain FTP.
    QTest::newRow("an unknown word still asks for TLS") << QByteArray("Protocol=scp\n") << "ftps" << 21;
}

void JobFileTest::protocolKeyIsReadOverTheTlsKey()
{
    QFETCH(QByteArray, lines);
    QFETCH(QString, protocol);
    QFETCH(int, port);
    WriteAll(Path(), "[Job00]\nHost=a\nUser=u\nPass=p\nLocalDir=/a/\n" + lines);
    JobTable table;
    QVERIFY(Load(table));
    // The name is made from both fields, because FTPS is FTP with a TLS mode and not a protocol
    // value of its own.
    QCOMPARE(ProtocolName(table.Slot(0).Protocol, table.Slot(0).TLS), protocol);
    QCOMPARE(int(table.Slot(0).Port), port);
}

void JobFileTest::sftpKeysAreWrittenOnlyWhenThereOrSet()
{
    WriteAll(Path(), "[Job00]\nHost=a\nUser=u\nPass=p\nLocalDir=/a/\n"
                     "[Job01]\nHost=b\nUser=u\nPass=p\nLocalDir=/b/\nTLS=explicit\n"
                     "[Job02]\nHost=c\nUser=u\nPass=p\nLocalDir=/c/\nProtocol=sftp\nSSHKeyFile=/k\n");
    JobTable table;
    QVERIFY(Load(table));
    SyncJob backToFtp = table.Slot(2);
    backToFtp.Protocol = JobProtocol::Ftp;
    backToFtp.SSHKeyFile.clear();
    // Changing the protocol does not change the job's identity: it stays in slot 2, as the slot 3
    // given to the next job shows.
    table.StoreJob(backToFtp);
    SyncJob sftp = MakeJob(QStringLiteral("d"), QStringLiteral("/d/"));
    sftp.Protocol = JobProtocol::Sftp;
    sftp.Port = 22;
    sftp.SSHHostKey = QStringLiteral("SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU");
    sftp.SSHKeyFile = QStringLiteral("/home/u/.ssh/id_ed25519");
    sftp.SSHKeyPass = QStringLiteral("key secret");
    QCOMPARE(table.StoreJob(sftp), 3);
    QVERIFY(Save(table));
    const auto value = [this](int slot, const char* key) { return Value(JobFile::SectionName(slot), QLatin1String(key)); };
    for (const char* key : {"Protocol", "SSHHostKey", "SSHKeyFile", "SSHKeyPass"}) {
        QCOMPARE(value(0, key), QStringLiteral("<missing>"));
        QCOMPARE(value(1, key), QStringLiteral("<missing>"));
    }
    // FTPS stays in the TLS key, which the older program reads.
    QCOMPARE(value(1, "TLS"), QStringLiteral("explicit"));
    // The Protocol key was in this section, so going back to FTP has to be written out. Leaving
    // the old "sftp" there would undo the change at the next load.
    QCOMPARE(value(2, "Protocol"), QStringLiteral("ftp"));
    QCOMPARE(value(2, "SSHKeyFile"), QString());
    // Was not in the file and is not set, so it is not added, unlike SSHKeyFile, which was there
    // and is now blank.
    QCOMPARE(value(2, "SSHHostKey"), QStringLiteral("<missing>"));
    QCOMPARE(value(3, "Protocol"), QStringLiteral("sftp"));
    QCOMPARE(value(3, "Port"), QStringLiteral("22"));
    QCOMPARE(value(3, "SSHHostKey"), sftp.SSHHostKey);
    QCOMPARE(value(3, "SSHKeyFile"), sftp.SSHKeyFile);
    // The passphrase gets the same protection as a password; the raw file is searched for it
    // below.
    QVERIFY(DataProtection::HasMarker(value(3, "SSHKeyPass")));
    QVERIFY(!ReadAll(Path()).contains("key secret"));

    JobTable again;
    QVERIFY(Load(again));
    QCOMPARE(AllFields(again), AllFields(table));
    // An unchanged passphrase keeps its stored text: the save changes nothing.
    const QByteArray before = ReadAll(Path());
    QVERIFY(Save(again));
    QCOMPARE(ReadAll(Path()), before);

    // A deleted job's section is blanked: no key or passphrase is left behind.
    table.DeleteJob(3);
    QVERIFY(Save(table));
    for (const char* key : {"Protocol", "SSHHostKey", "SSHKeyFile", "SSHKeyPass"})
        QCOMPARE(value(3, key), QString());
}

// SFTP can log in with a key, so an empty password does not disqualify such a section. Job01
// differs in having no Protocol key, and it is skipped.
void JobFileTest::sftpJobNeedsNoPassword()
{
    WriteAll(Path(), "[Job00]\nHost=a\nUser=u\nPass=\nLocalDir=/a/\nProtocol=sftp\n"
                     "[Job01]\nHost=b\nUser=u\nPass=\nLocalDir=/b/\n");
    JobTable table;
    QVERIFY(Load(table));
    QCOMPARE(table.JobCount(), 1);
    QCOMPARE(table.Slot(0).Host, QStringLiteral("a"));
    QVERIFY(table.Slot(0).Pass.isEmpty());
}

// The same rule as for a password from another machine: the field reads as empty, and the stored
// text is carried along and written back unchanged.
void JobFileTest::keyPassphraseFromAnotherMachineKeepsItsStoredText()
{
    const QString otherMachine = MachineFolder.filePath(QStringLiteral("other-machine-id"));
    WriteAll(otherMachine, "ffffffffffffffffffffffffffffffff\n");
    const QByteArray ownId = qgetenv("TARNWELL_MACHINE_ID_FILE");
    qputenv("TARNWELL_MACHINE_ID_FILE", otherMachine.toLocal8Bit());
    const QString foreign = DataProtection().Protect(QStringLiteral("key secret"));
    qputenv("TARNWELL_MACHINE_ID_FILE", ownId);

    // There is no Pass key here at all, which an SFTP job allows.
    WriteAll(Path(), "[Job00]\nHost=h\nUser=u\nLocalDir=/l/\nProtocol=sftp\nSSHKeyFile=/k\nSSHKeyPass="
            + foreign.toLatin1() + "\n");
    JobTable table;
    QVERIFY(Load(table));
    QVERIFY(table.Slot(0).SSHKeyPass.isEmpty());
    QCOMPARE(table.Slot(0).UnreadableSSHKeyPass, foreign);
    QVERIFY(Save(table));
    QCOMPARE(Value(QStringLiteral("Job00"), QStringLiteral("SSHKeyPass")), foreign);
}

void JobFileTest::tlsKeysAreWrittenOnlyWhenThereOrSet()
{
    WriteAll(Path(), "[Job00]\nHost=a\nUser=u\nPass=p\nLocalDir=/a/\n"
                     "[Job01]\nHost=b\nUser=u\nPass=p\nLocalDir=/b/\nTLS=implicit\nTLSFingerprint=AA\n"
                     "[Job02]\nHost=c\nUser=u\nPass=p\nLocalDir=/c/\nTLS=explicit\n");
    JobTable table;
    QVERIFY(Load(table));
    SyncJob plain = table.Slot(1);
    plain.TLS = TlsMode::Off;
    plain.TLSFingerprint.clear();
    table.StoreJob(plain);
    // Frees slot 2, which the pinned job then takes along with the section and the TLS key already
    // in it.
    table.DeleteJob(2);
    SyncJob pinned = MakeJob(QStringLiteral("d"), QStringLiteral("/d/"));
    pinned.TLS = TlsMode::Explicit;
    pinned.TLSFingerprint = QStringLiteral("AB:CD");
    QCOMPARE(table.StoreJob(pinned), 2);
    table.StoreJob(MakeJob(QStringLiteral("e"), QStringLiteral("/e/")));
    QVERIFY(Save(table));
    const auto value = [this](int slot, const char* key) { return Value(JobFile::SectionName(slot), QLatin1String(key)); };
    QCOMPARE(value(0, "TLS"), QStringLiteral("<missing>"));
    QCOMPARE(value(0, "TLSFingerprint"), QStringLiteral("<missing>"));
    // The key was there, so it is set to "off" and not removed. Section 3 is new and its job has
    // no TLS, so no key is written for it.
    QCOMPARE(value(1, "TLS"), QStringLiteral("off"));
    QCOMPARE(value(1, "TLSFingerprint"), QString());
    QCOMPARE(value(2, "TLS"), QStringLiteral("explicit"));
    QCOMPARE(value(2, "TLSFingerprint"), QStringLiteral("AB:CD"));
    QCOMPARE(value(3, "TLS"), QStringLiteral("<missing>"));

    // A deleted job's section is blanked: no TLS is left behind.
    table.DeleteJob(2);
    QVERIFY(Save(table));
    QCOMPARE(value(2, "Host"), QString());
    // The blank form of TLS is "off" and not an empty value.
    QCOMPARE(value(2, "TLS"), QStringLiteral("off"));
    QCOMPARE(value(2, "TLSFingerprint"), QString());

    // Loading packs the jobs into the lowest slots.
    JobTable reloaded;
    QVERIFY(Load(reloaded));
    QCOMPARE(reloaded.JobCount(), 3);
    QCOMPARE(Fields(reloaded.Slot(1)), Fields(table.Slot(1)));
    // Slot 2 was deleted, so the job of slot 3 comes back in slot 2.
    QCOMPARE(Fields(reloaded.Slot(2)), Fields(table.Slot(3)));
}

void JobFileTest::longValuesAreCutTo4095Units()
{
    // 5000 letters go in and 4095 come out; the rest is cut without failing the load.
    WriteAll(Path(), "[Job00]\nHost=" + QByteArray(5000, 'h') + "\nUser=u\nPass=p\nLocalDir=/l/\n");
    JobTable table;
    QVERIFY(Load(table));
    QCOMPARE(table.Slot(0).Host, QString(4095, u'h'));
}

void JobFileTest::windowsWrittenFilesSaveBackByteForByte_data()
{
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QString>("keys");
    QTest::newRow("UTF-16LE with BOM") << "utf16" << QString();
    QTest::newRow("GBK") << "gbk" << QString();
    QTest::newRow("GBK, an FTPS job") << "gbk" << QStringLiteral("TLS=explicit\r\nTLSFingerprint=AB:CD\r\n");
    // The key path holds Chinese characters, so the optional keys are put through the encoding as
    // well.
    QTest::newRow("UTF-16LE, an SFTP job")
        << "utf16"
        << QStringLiteral("Protocol=sftp\r\nSSHHostKey=SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU\r\n"
                          "SSHKeyFile=/home/张三/.ssh/id_ed25519\r\n");
}

// The file as the Windows profile functions leave it: CR LF, comments and
// keys of its own; a load and save without changes gives back the same bytes,
// and a new job adds only its own section.
void JobFileTest::windowsWrittenFilesSaveBackByteForByte()
{
    QFETCH(QString, encoding);
    QFETCH(QString, keys);
    // Protected up front. A plain password would be replaced at the first save, and the bytes
    // could not stay the same.
    const QString pass = DataProtection().Protect(QStringLiteral("密码"));
    // Beyond the job's keys the text has a comment, a foreign section and a foreign key, Note,
    // which all have to survive. The local folder ends in a backslash, which must be read as part
    // of the value and not as an escape.
    const QString text = QStringLiteral(
                             "; 同步任务\r\n"
                             "[Settings]\r\nTheme=Blue\r\n"
                             "[Job00]\r\nHost=ftp.example.cn\r\nUser=张三\r\nPass=%1\r\nRemoteDir=/公共/资料\r\n"
                             "LocalDir=D:\\备份\\数据\\\r\nAction=down\r\nPort=21\r\nTmInterVal=3600\r\nEnabled=1\r\nPASV=1\r\n"
                             "Note=kept\r\n%2")
                             .arg(pass, keys);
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
    // The old bytes, including any byte order mark, have to stand unchanged in front, so the new
    // section can only have been added at the end.
    QVERIFY(saved.startsWith(original));
    QCOMPARE(Value(QStringLiteral("Job01"), QStringLiteral("Host")), QStringLiteral("新主机"));
    QCOMPARE(Value(QStringLiteral("Job01"), QStringLiteral("LocalDir")), QStringLiteral("/下载/"));
}

// A missing file counts as an empty table and not as an error, and saving nothing must not create
// one.
void JobFileTest::emptyTableCreatesNoFile()
{
    JobTable table;
    QVERIFY(Load(table));
    QCOMPARE(table.JobCount(), 0);
    QVERIFY(Save(table));
    QVERIFY(!QFile::exists(Path()));
}

// Saving has to protect the plain password, which cannot be done without a machine id. The save
// must then fail as a whole, without even moving Job03 to Job00.
void JobFileTest::saveWithoutAMachineKeyLeavesTheFileAsItWas()
{
    const QByteArray original = "[Job03]\r\nHost=h\r\nUser=u\r\nPass=plain\r\nLocalDir=/l/\r\n";
    WriteAll(Path(), original);
    const QByteArray ownId = qgetenv("TARNWELL_MACHINE_ID_FILE");
    qputenv("TARNWELL_MACHINE_ID_FILE", MachineFolder.filePath(QStringLiteral("missing")).toLocal8Bit());
    JobTable table;
    // One object for both calls, because the error text belongs to the JobFile whose save failed.
    JobFile file(table, Path(), "GBK");
    const bool loaded = file.LoadJobFile();
    const bool saved = file.SaveJobFile();
    // Put back before the first check: a failing check returns at once and would leave later tests
    // without a machine id.
    qputenv("TARNWELL_MACHINE_ID_FILE", ownId);
    QVERIFY(loaded);
    QCOMPARE(table.Slot(0).Pass, QStringLiteral("plain"));
    QVERIFY(!saved);
    QVERIFY(!file.ErrorString().isEmpty());
    QCOMPARE(ReadAll(Path()), original);
}

void JobFileTest::unreadableFileIsNeitherLoadedNorOverwritten()
{
    // A folder in the file's place cannot be opened for reading by anyone, whereas permission bits
    // would not stop a test that runs as root.
    QVERIFY(QDir(Folder.path()).mkdir(QStringLiteral("tarnwell.INI")));
    JobTable table;
    QVERIFY(!JobFile(table, Path(), "GBK").LoadJobFile());
    table.StoreJob(MakeJob(QStringLiteral("h"), QStringLiteral("/l/")));
    JobFile file(table, Path(), "GBK");
    QVERIFY(!file.SaveJobFile());
    QVERIFY(!file.ErrorString().isEmpty());
    QVERIFY(QFileInfo(Path()).isDir());
    // init removes files only, so the folder has to go here or the following tests would meet it.
    QVERIFY(QDir(Path()).removeRecursively());
}

void JobFileTest::junkLinesAndOtherSectionsSurviveASave()
{
    // A line without an equals sign, a section header that is not closed, a value without a key
    // and a section of someone else. None of them may be lost or tidied up.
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
    // The job from Job02 loaded into slot 1 and moves to Job01, while its old section is blanked.
    QCOMPARE(Value(QStringLiteral("Job01"), QStringLiteral("Host")), QStringLiteral("second"));
    QCOMPARE(Value(QStringLiteral("Job02"), QStringLiteral("Host")), QString());
}

void JobFileTest::saveOntoAFullDiskFailsAndLeavesTheOldFile_data()
{
    QTest::addColumn<bool>("tmpfs");
    QTest::newRow("a tmpfs of 16 KiB filled up") << true;
    QTest::newRow("a file-size limit") << false;
}

// Both rows make the second save run out of room, one with a real full file system, which needs
// the right to mount, and one with a process limit that needs no rights. What has to hold
// afterwards is the same for both.
void JobFileTest::saveOntoAFullDiskFailsAndLeavesTheOldFile()
{
    QFETCH(bool, tmpfs);
    const QString folder = Folder.filePath(QStringLiteral("small"));
    QVERIFY(QDir().mkpath(folder));
    const QString filler = folder + QStringLiteral("/filler");
    FullDiskOutcome outcome;

    if (tmpfs) {
        // The mount lives in a mount namespace of this thread's own and goes
        // with the thread; the rest of the process never sees it.
        QString refused;
        std::thread thread([&] {
            const QByteArray mountPoint = QFile::encodeName(folder);
            // The new namespace belongs to this thread. Its mounts are then made private
            // throughout, since a shared mount would pass the tmpfs on to the rest of the system.
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                || ::mount("tmpfs", mountPoint.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16k") != 0) {
                // Just notes the reason; the skip happens on the main thread after the join.
                refused = QString::fromLocal8Bit(std::strerror(errno));
                return;
            }
            const auto fill = [&] {
                QFile file(filler);
                if (!file.open(QIODevice::WriteOnly))
                    return;
                const QByteArray block(1024, 'f');
                // Each block is flushed, because QFile buffers small writes and would report
                // success for data that no longer fits. The loop ends at the first block that
                // fails.
                while (file.write(block) == block.size() && file.flush()) {
                }
            };
            outcome = SaveOntoAFullDisk(folder, fill, [&] { QFile::remove(filler); });
        });
        thread.join();
        if (!refused.isEmpty())
            QSKIP(qPrintable(QStringLiteral("this test may not mount a tmpfs (%1); the file-size limit row runs instead").arg(refused)));
        qInfo("ran on a tmpfs of 16 KiB, filled up");
    } else {
        // A file-size limit makes writes past it fail, as a disk that fills up does.
        rlimit saved {};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, it
        // lets the write fail with an error that the save can report.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        const auto fill = [&] {
            rlimit tight = saved;
            // The present file plus 100 bytes: the old file fits, but the new one with over 3000
            // more characters does not. Only the soft limit is lowered, so it can be raised again
            // without special rights.
            tight.rlim_cur = QFileInfo(folder + QStringLiteral("/tarnwell.INI")).size() + 100;
            setrlimit(RLIMIT_FSIZE, &tight);
        };
        outcome = SaveOntoAFullDisk(folder, fill, [&] { setrlimit(RLIMIT_FSIZE, &saved); });
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
        qInfo("ran with a file-size limit");
    }

    QVERIFY(!outcome.FullSaved);
    QVERIFY(!outcome.Error.isEmpty());
    QVERIFY(outcome.OldKept);
    // The tmpfs row's own filler is still there when the folder is listed; besides it just the job
    // file may remain, and no temporary file.
    outcome.Left.removeAll(QStringLiteral("filler"));
    QCOMPARE(outcome.Left, QStringList{QStringLiteral("tarnwell.INI")});
    QVERIFY(outcome.LaterSaved);
    // Nothing was lost in memory either: the save after the failed one writes the two old jobs and
    // the third.
    QCOMPARE(outcome.JobsAfter, 3);
}

void JobFileTest::newJobInAUtf16FileWithAnOddByteCountLoads()
{
    // A stray last byte, as a cut-off copy or an 8-bit editor leaves it.
    const QByteArray original = Utf16Le(QStringLiteral("[Job00]\r\nHost=老主机\r\nUser=u\r\nPass=p\r\nLocalDir=/旧/\r\n")) + 'x';
    WriteAll(Path(), original);
    JobTable table;
    QVERIFY(Load(table));
    QCOMPARE(table.JobCount(), 1);
    QCOMPARE(table.StoreJob(MakeJob(QStringLiteral("新主机"), QStringLiteral("/下载/"))), 1);
    QVERIFY(Save(table));

    JobTable again;
    QVERIFY(Load(again));
    QCOMPARE(AllFields(again), AllFields(table));
    const QByteArray saved = ReadAll(Path());
    // New text has to go in front of the stray byte. Behind it, each 16-bit unit of the new
    // section would start one byte off and read as other characters.
    QCOMPARE(saved.size() % 2, 1);
    QVERIFY(saved.endsWith('x'));
}

void JobFileTest::saveNeverChangesHowAValueReads_data()
{
    QTest::addColumn<QString>("kept");
    QTest::addColumn<QString>("changedFrom");
    QTest::addColumn<QString>("changedTo");
    // 录 is C2 BC in GBK, which is also UTF-8 (for ¼): once the only other
    // non-ASCII text is gone, the file would read as UTF-8.
    QTest::newRow("GBK bytes that form UTF-8") << QStringLiteral("/data/录/") << QStringLiteral("/旧/") << QStringLiteral("/new/");
    // GBK has neither Hangul nor emoji, so this save cannot stay in the file's encoding without
    // losing text.
    QTest::newRow("a character GBK cannot hold") << QStringLiteral("/数据/") << QStringLiteral("/旧/") << QStringLiteral("/사진/😀/");
}

void JobFileTest::saveNeverChangesHowAValueReads()
{
    QFETCH(QString, kept);
    QFETCH(QString, changedFrom);
    QFETCH(QString, changedTo);
    WriteAll(Path(), Gbk(QStringLiteral("; jobs\r\n[Job00]\r\nHost=a\r\nUser=u\r\nPass=p\r\nLocalDir=%1\r\n"
                                        "[Job01]\r\nHost=b\r\nUser=u\r\nPass=p\r\nLocalDir=%2\r\n")
                               .arg(kept, changedFrom)));
    JobTable table;
    QVERIFY(Load(table));
    QCOMPARE(table.Slot(0).LocalDir, kept);
    SyncJob changed = table.Slot(1);
    changed.LocalDir = changedTo;
    // A new local folder makes it another job to the table, so the old one is deleted first and
    // its slot 1 taken again.
    table.DeleteJob(1);
    QCOMPARE(table.StoreJob(changed), 1);
    QCOMPARE(table.StoreJob(MakeJob(QStringLiteral("c"), QStringLiteral("/c/"))), 2);
    QVERIFY(Save(table));

    JobTable again;
    QVERIFY(Load(again));
    QCOMPARE(AllFields(again), AllFields(table));
    QCOMPARE(again.Slot(0).LocalDir, kept);
    QCOMPARE(again.Slot(1).LocalDir, changedTo);
    ProfileFile file;
    QVERIFY(file.Load(Path(), "GBK"));
    // Both rows end with the file rewritten as UTF-16 with a byte order mark, which can hold any
    // character and leaves the next load nothing to guess.
    QCOMPARE(file.FileEncoding(), ProfileFile::Encoding::Utf16LeBom);
}

void JobFileTest::sectionWithAnUnusablePortOutlivesSaves_data()
{
    QTest::addColumn<QByteArray>("port");
    QTest::newRow("0") << QByteArray("0");
    // The low 16 bits of 65536 are 0, and "abc" has no digits, so all three rows come down to port
    // 0.
    QTest::newRow("65536") << QByteArray("65536");
    QTest::newRow("abc") << QByteArray("abc");
}

void JobFileTest::sectionWithAnUnusablePortOutlivesSaves()
{
    QFETCH(QByteArray, port);
    // What a person may have typed in by hand, with a note of their own. It gives no job, but
    // blanking it would destroy that work.
    const QByteArray unusable = "Host=hand\r\nUser=u\r\nPass=p\r\nRemoteDir=/r\r\nLocalDir=/hand/\r\nPort=" + port
        + "\r\nEnabled=1\r\nNote=mine\r\n";
    // Finds the numbers of the sections that still hold this text, wherever a save has moved them.
    // The port is compared as text, so a save that turned 65536 into 0 would be noticed.
    const auto unusableSections = [&] {
        ProfileFile file;
        QStringList found;
        if (!file.Load(Path(), "GBK"))
            return found;
        for (int number = 0; number < JobTable::MaxJobs; ++number) {
            const QString section = JobFile::SectionName(number);
            if (file.GetString(section, QStringLiteral("Host")) == u"hand" && file.GetString(section, QStringLiteral("Port")) == QLatin1String(port)
                && file.GetString(section, QStringLiteral("LocalDir")) == u"/hand/" && file.GetString(section, QStringLiteral("Enabled")) == u"1")
                found.append(section);
        }
        return found;
    };

    // Alone in its slot: the save leaves the section as it is.
    WriteAll(Path(), "[Job00]\r\nHost=h\r\nUser=u\r\nPass=p\r\nLocalDir=/l/\r\n[Job01]\r\n" + unusable);
    JobTable table;
    QVERIFY(Load(table));
    QCOMPARE(table.JobCount(), 1);
    QVERIFY(Save(table));
    QCOMPARE(unusableSections(), QStringList{QStringLiteral("Job01")});
    QVERIFY(ReadAll(Path()).contains(QByteArray("[Job01]\r\n" + unusable)));

    // A job stored into its slot takes the section; the unusable one moves to
    // the section of a free slot.
    QCOMPARE(table.StoreJob(MakeJob(QStringLiteral("new"), QStringLiteral("/new/"))), 1);
    QVERIFY(Save(table));
    QCOMPARE(Value(QStringLiteral("Job01"), QStringLiteral("Host")), QStringLiteral("new"));
    QCOMPARE(unusableSections(), QStringList{QStringLiteral("Job02")});

    // Before a good section, which loads into its slot.
    WriteAll(Path(), "[Job00]\r\n" + unusable + "[Job01]\r\nHost=h\r\nUser=u\r\nPass=p\r\nLocalDir=/l/\r\n");
    JobTable packed;
    // The good job from Job01 loads into slot 0 and so needs the section Job00, where the unusable
    // one stands. The save has to swap the two without losing either.
    QVERIFY(Load(packed));
    QCOMPARE(packed.Slot(0).Host, QStringLiteral("h"));
    QVERIFY(Save(packed));
    QCOMPARE(Value(QStringLiteral("Job00"), QStringLiteral("Host")), QStringLiteral("h"));
    QCOMPARE(unusableSections(), QStringList{QStringLiteral("Job01")});
    JobTable again;
    QVERIFY(Load(again));
    QCOMPARE(AllFields(again), AllFields(packed));
}

void JobFileTest::valueWithALineBreakFailsTheWholeSave_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("breaker");
    for (const char* field : {"Host", "User", "Pass", "RemoteDir", "LocalDir"}) {
        // The NUL is picked out as a single character further on, because a conversion of the
        // whole literal would stop at it and give an empty string.
        for (const auto& [name, breaker] : {std::pair{"CR", u"\r"}, std::pair{"LF", u"\n"}, std::pair{"NUL", u"\0"}}) {
            QTest::addRow("%s in %s", name, field) << QString::fromLatin1(field) << QString(QChar(breaker[0]));
        }
    }
}

// A line break inside a value would start a new line in the file, so "a", LF, "b" would read back
// as "a" and a stray line. The save refuses this instead of writing part of the table.
void JobFileTest::valueWithALineBreakFailsTheWholeSave()
{
    QFETCH(QString, field);
    QFETCH(QString, breaker);
    const QByteArray original = "[Job00]\r\nHost=h\r\nUser=u\r\nPass=p\r\nLocalDir=/l/\r\n";
    WriteAll(Path(), original);
    JobTable table;
    QVERIFY(Load(table));
    SyncJob job = MakeJob(QStringLiteral("new"), QStringLiteral("/new/"));
    const QString value = QStringLiteral("a") + breaker + QStringLiteral("b");
    if (field == u"Host")
        job.Host = value;
    else if (field == u"User")
        job.User = value;
    else if (field == u"Pass")
        job.Pass = value;
    else if (field == u"RemoteDir")
        job.RemoteDir = value;
    else
        job.LocalDir = value;
    // The table takes the value as it is; the check comes with the save.
    QCOMPARE(table.StoreJob(job), 1);

    JobFile file(table, Path(), "GBK");
    const bool saved = file.SaveJobFile();
    if (field == u"Pass") {
        // The password is stored protected, as letters and digits only.
        QVERIFY(saved);
        return;
    }
    QVERIFY(!saved);
    // The message has to name the field, so the user knows which value to change.
    QVERIFY2(file.ErrorString().contains(field), qPrintable(file.ErrorString()));
    QCOMPARE(ReadAll(Path()), original);
}

void JobFileTest::saveKeepsTheFilesModeOwnerAndGroup_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("otherOwner");
    QTest::addColumn<bool>("sharedFolder");
    // -1 means that no file exists beforehand, so the save has to choose the mode itself.
    QTest::newRow("new file") << -1 << false << false;
    QTest::newRow("new file in a folder shared with its group") << -1 << false << true;
    QTest::newRow("0640") << 0640 << false << false;
    // Read-only does not keep the save from working, and the file must be read-only again
    // afterwards.
    QTest::newRow("0444, read-only") << 0444 << false << false;
    QTest::newRow("0660 of another owner and group") << 0660 << true << false;
}

void JobFileTest::saveKeepsTheFilesModeOwnerAndGroup()
{
    QFETCH(int, mode);
    QFETCH(bool, otherOwner);
    QFETCH(bool, sharedFolder);
    const QByteArray name = QFile::encodeName(Path());
    const QByteArray folder = QFile::encodeName(Folder.path());
    // 02770 gives the group full access and sets the setgid bit, by which new files take the
    // folder's group. 0700 is a private folder.
    QCOMPARE(::chmod(folder.constData(), sharedFolder ? 02770 : 0700), 0);
    uid_t owner = ::geteuid();
    gid_t group = ::getegid();
    if (mode >= 0) {
        WriteAll(Path(), "[Job00]\r\nHost=h\r\nUser=u\r\nPass=p\r\nLocalDir=/l/\r\n");
        if (otherOwner) {
            if (::geteuid() != 0)
                QSKIP("only root can give a file to another owner");
            // Arbitrary ids that need no account, as the kernel takes plain numbers.
            owner = 4321;
            group = 4322;
            QCOMPARE(::chown(name.constData(), owner, group), 0);
        }
        QCOMPARE(::chmod(name.constData(), mode_t(mode)), 0);
    }
    // A wide umask would give a new file more than its owner should have.
    const mode_t oldMask = ::umask(0);
    // Results are just noted here and checked after the umask and the folder's mode are back,
    // since a failing check would return and leave both changed.
    JobTable table;
    const bool loaded = Load(table);
    const int slot = table.StoreJob(MakeJob(QStringLiteral("new"), QStringLiteral("/new/")));
    const bool saved = Save(table);
    ::umask(oldMask);
    ::chmod(folder.constData(), 0700);
    QVERIFY(loaded);
    QVERIFY(saved);

    struct stat info {};
    QCOMPARE(::stat(name.constData(), &info), 0);
    // An existing file keeps its mode. A new one is for its owner alone, 0600, unless the folder
    // is shared with its group, which gives 0660. The umask of 0 shows that these modes are set on
    // purpose.
    QCOMPARE(int(info.st_mode & 07777), mode >= 0 ? mode : sharedFolder ? 0660 : 0600);
    QCOMPARE(info.st_uid, owner);
    QCOMPARE(info.st_gid, group);
    QCOMPARE(Value(JobFile::SectionName(slot), QStringLiteral("Host")), QStringLiteral("new"));
}

// Saves a root-owned file as an ordinary member of its group. The group and mode have to survive,
// or the other members would lose access to the shared job file.
void JobFileTest::aGroupMemberSavesASharedFileKeepingItsGroupAndMode()
{
    if (::geteuid() != 0)
        QSKIP("only root can make a file of another owner and act as a member of its group");
    constexpr uid_t Member = 4321;
    constexpr gid_t Group = 4322;
    // The machine's job folder: root's, shared with the group, setgid.
    const QByteArray folder = QFile::encodeName(Folder.path());
    const QByteArray name = QFile::encodeName(Path());
    QCOMPARE(::chown(folder.constData(), 0, Group), 0);
    QCOMPARE(::chmod(folder.constData(), 02770), 0);
    WriteAll(Path(), "[Job00]\r\nHost=h\r\nUser=u\r\nPass=p\r\nLocalDir=/l/\r\n");
    QCOMPARE(::chown(name.constData(), 0, Group), 0);
    QCOMPARE(::chmod(name.constData(), 0660), 0);
    // The member reads the machine's id, as every account may.
    const QByteArray machineFolder = QFile::encodeName(MachineFolder.path());
    // QTemporaryDir made this folder for its owner only, and without the id the member's save
    // could not protect passwords.
    QCOMPARE(::chmod(machineFolder.constData(), 0755), 0);
    QCOMPARE(::chmod(QFile::encodeName(MachineFolder.filePath(QStringLiteral("machine-id"))).constData(), 0644), 0);

    // Giving up root cannot be taken back, so a child process does it and the test itself stays
    // root.
    const pid_t child = ::fork();
    if (child == 0) {
        const gid_t groups[] = {Group};
        // The user id has to change last, because the calls for the groups need root. The child
        // leaves through _exit with 3 for a failed change, 2 for a failed load, 1 for a failed
        // save and 0 for success, which skips the destructors that would delete the parent's
        // temporary folders.
        if (::setgroups(1, groups) != 0 || ::setgid(Group) != 0 || ::setuid(Member) != 0)
            ::_exit(3);
        JobTable table;
        if (!Load(table))
            ::_exit(2);
        table.StoreJob(MakeJob(QStringLiteral("member"), QStringLiteral("/member/")));
        ::_exit(Save(table) ? 0 : 1);
    }
    QVERIFY(child > 0);
    int status = -1;
    // The child's exit status is the only result that comes back; what the member wrote is checked
    // on the file itself.
    QCOMPARE(::waitpid(child, &status, 0), child);
    ::chown(folder.constData(), 0, 0);
    ::chmod(folder.constData(), 0700);
    ::chmod(machineFolder.constData(), 0700);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);

    struct stat info {};
    QCOMPARE(::stat(name.constData(), &info), 0);
    QCOMPARE(int(info.st_mode & 07777), 0660);
    // A group that had fallen back to the folder's or the member's own would be 4322 here too, so
    // the mode and owner checks around it say more about how the file was replaced.
    QCOMPARE(info.st_gid, Group);
    // Root cannot be made the owner by a member; root reads it all the same.
    QCOMPARE(info.st_uid, Member);
    // The job from the file holds slot 0, so the member's job lands in section Job01.
    QCOMPARE(Value(JobFile::SectionName(1), QStringLiteral("Host")), QStringLiteral("member"));
}

QTEST_GUILESS_MAIN(JobFileTest)
#include "tst_JobFile.moc"
