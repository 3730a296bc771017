/*
 * Replaces files in a temporary folder through AtomicFile and checks the content, mode, owner and
 * folder entries that result. New content reaches Commit either through Open and Write or through
 * Adopt, which takes over a file written before. When Open refuses, the tests ask FailedStep how
 * far it came and look for leftovers beside the target. The umask belongs to the whole process, so
 * init saves it and sets 022, and cleanup puts the old one back.
 */
#include "platform/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An account and group of nobody's, for the cases only root can set up.
constexpr uid_t OtherAccount = 65534;
constexpr gid_t OtherGroup = 65534;

QByteArray Name(const QString& path)
{
    return QFile::encodeName(path);
}

// QFile creates the file with a mode that the umask cuts, so chmod sets the exact one afterwards;
// 0660 would otherwise lose its group write bit under 022.
bool WriteFile(const QString& path, const QByteArray& bytes, mode_t mode)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size()
        && ::chmod(Name(path).constData(), mode) == 0;
}

// Gives empty bytes for an empty file and for one that cannot be opened, so a comparison with
// non-empty content also proves that the file is there.
QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Uses lstat, which describes a link itself and not what it leads to; the S_ISLNK checks rely on
// that. The struct starts zeroed, so a missing path shows no file type and no mode.
struct stat StatOf(const QString& path)
{
    struct stat status {};
    ::lstat(Name(path).constData(), &status);
    return status;
}

// Runs the whole sequence and stops at the first step that fails. The AtomicFile is gone on
// return, so a later look at the folder sees what it leaves behind. newMode is meant for a name
// without a file; an existing file keeps its own mode.
bool Replace(const QString& path, const QByteArray& bytes, mode_t newMode = 0600)
{
    AtomicFile file(path);
    return file.Open(newMode) && file.Write(bytes) && file.Commit();
}

// As a download commits its partial file: written before, adopted, put in name's place.
bool CommitWritten(const QString& name, const QString& written)
{
    const int fd = ::open(Name(written).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    AtomicFile file(name);
    file.Adopt(written, fd);
    // The result is kept so that the descriptor is closed after Commit, on success and on failure
    // alike.
    const bool committed = file.Commit();
    ::close(fd);
    return committed;
}

// Hidden and System bring in dot files and pipes, so a forgotten temporary file would show up. The
// list is sorted by name, and expected lists must be in that order.
QStringList Entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class AtomicFileTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void replacementKeepsTheOldFilesMode_data();
    void replacementKeepsTheOldFilesMode();
    void replacementKeepsTheOldFilesOwnerAndGroup();
    void aNewFileGetsTheGivenModeWhateverTheUmask();
    void aLinkIntoOwnFileReplacesThatFile();
    void aLinkIntoAnotherAccountsFileIsRefused();
    void whatCannotBeReplacedStaysAndLeavesNothingBeside_data();
    void whatCannotBeReplacedStaysAndLeavesNothingBeside();
    void anAdoptedFileReplacesALinkNotWhereItLeads();
    void anAdoptedFileTakesTheReplacedFilesMode();

private:
    // Owns the folder of the running test; resetting it deletes the folder with its content.
    std::unique_ptr<QTemporaryDir> Dir;
    mode_t OldUmask = 0;
};

void AtomicFileTest::init()
{
    Dir = std::make_unique<QTemporaryDir>();
    QVERIFY(Dir->isValid());
    OldUmask = ::umask(022);
}

void AtomicFileTest::cleanup()
{
    ::umask(OldUmask);
    Dir.reset();
}

void AtomicFileTest::replacementKeepsTheOldFilesMode_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("owner only") << 0600;
    QTest::newRow("shared with the group") << 0660;
    QTest::newRow("read by all") << 0644;
    QTest::newRow("a program") << 0755;
}

void AtomicFileTest::replacementKeepsTheOldFilesMode()
{
    QFETCH(int, mode);
    const QString path = Dir->filePath(QStringLiteral("f"));
    QVERIFY(WriteFile(path, "old", mode_t(mode)));
    // The 0600 passed here is the mode for a new file. Three of the four rows differ from it and
    // would fail if it were applied to an existing file.
    QVERIFY(Replace(path, "new", 0600));
    QCOMPARE(ReadFile(path), QByteArray("new"));
    // The mask keeps the permission bits, with set-user-ID, set-group-ID and sticky, and drops the
    // file type.
    QCOMPARE(int(StatOf(path).st_mode & 07777), mode);
    QCOMPARE(Entries(Dir->path()), QStringList {QStringLiteral("f")});
}

// The service, as root, saves a file a member of the group owns: it stays theirs.
void AtomicFileTest::replacementKeepsTheOldFilesOwnerAndGroup()
{
    if (::geteuid() != 0)
        QSKIP("only root can give a file to another account");
    const QString path = Dir->filePath(QStringLiteral("f"));
    QVERIFY(WriteFile(path, "old", 0660));
    QCOMPARE(::chown(Name(path).constData(), OtherAccount, OtherGroup), 0);
    QVERIFY(Replace(path, "new"));
    const struct stat status = StatOf(path);
    QCOMPARE(status.st_uid, OtherAccount);
    QCOMPARE(status.st_gid, OtherGroup);
    QCOMPARE(int(status.st_mode & 07777), 0660);
}

// Under umask 077 a mode of 0660 given at creation shrinks to 0600, so the mode has to be set
// apart from creating the file. cleanup restores the umask even if a check fails.
void AtomicFileTest::aNewFileGetsTheGivenModeWhateverTheUmask()
{
    ::umask(077);
    const QString path = Dir->filePath(QStringLiteral("f"));
    QVERIFY(Replace(path, "new", 0660));
    QCOMPARE(int(StatOf(path).st_mode & 07777), 0660);
}

void AtomicFileTest::aLinkIntoOwnFileReplacesThatFile()
{
    const QString real = Dir->filePath(QStringLiteral("real"));
    const QString link = Dir->filePath(QStringLiteral("link"));
    QVERIFY(WriteFile(real, "old", 0600));
    QVERIFY(QFile::link(real, link));
    AtomicFile file(link);
    // The link is resolved before Open, so the target is known by then.
    QCOMPARE(file.TargetPath(), real);
    QVERIFY(file.Open(0600) && file.Write("new") && file.Commit());
    QCOMPARE(ReadFile(real), QByteArray("new"));
    // The link must still be a link: had it been replaced itself, the new content would stand in
    // its place and real would keep the old.
    QVERIFY(S_ISLNK(StatOf(link).st_mode));
}

// A link another account left beside the file would have a root process write where it leads.
void AtomicFileTest::aLinkIntoAnotherAccountsFileIsRefused()
{
    if (::geteuid() != 0)
        QSKIP("only root can make a link of another account");
    const QString real = Dir->filePath(QStringLiteral("real"));
    const QString link = Dir->filePath(QStringLiteral("link"));
    QVERIFY(WriteFile(real, "precious", 0600));
    QVERIFY(QFile::link(real, link));
    // lchown changes the owner of the link itself; chown would follow it and give away the file
    // behind it.
    QCOMPARE(::lchown(Name(link).constData(), OtherAccount, OtherGroup), 0);
    AtomicFile file(link);
    QVERIFY(!file.Open(0600));
    QCOMPARE(file.FailedStep(), AtomicFile::Step::Target);
    QCOMPARE(ReadFile(real), QByteArray("precious"));
    // The refusal comes before a temporary file is left beside the link.
    QCOMPARE(Entries(Dir->path()), (QStringList {QStringLiteral("link"), QStringLiteral("real")}));
}

void AtomicFileTest::whatCannotBeReplacedStaysAndLeavesNothingBeside_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<int>("step");
    QTest::newRow("a folder") << QStringLiteral("folder") << int(AtomicFile::Step::Target);
    QTest::newRow("a pipe") << QStringLiteral("pipe") << int(AtomicFile::Step::Target);
    // Nothing stands at this path, so the target itself raises no objection; the attempt fails one
    // stage later, when a file has to be created in a folder that does not exist.
    QTest::newRow("a file in a missing folder") << QStringLiteral("missing/f") << int(AtomicFile::Step::Create);
}

void AtomicFileTest::whatCannotBeReplacedStaysAndLeavesNothingBeside()
{
    QFETCH(QString, what);
    QFETCH(int, step);
    // Both obstacles are made in all rows, so the list of entries expected at the end is the same
    // whichever path is tried.
    QVERIFY(QDir(Dir->path()).mkdir(QStringLiteral("folder")));
    QCOMPARE(::mkfifo(Name(Dir->filePath(QStringLiteral("pipe"))).constData(), 0600), 0);
    AtomicFile file(Dir->filePath(what));
    QVERIFY(!file.Open(0600));
    QCOMPARE(int(file.FailedStep()), step);
    QVERIFY(!file.ErrorString().isEmpty());
    QCOMPARE(Entries(Dir->path()), (QStringList {QStringLiteral("folder"), QStringLiteral("pipe")}));
}

// A download's partial file lies beside the name it gets: a link in that
// place is replaced, never the file it leads to outside the folder.
void AtomicFileTest::anAdoptedFileReplacesALinkNotWhereItLeads()
{
    const QString outside = Dir->filePath(QStringLiteral("outside"));
    const QString name = Dir->filePath(QStringLiteral("name"));
    const QString written = Dir->filePath(QStringLiteral(".name.part"));
    QVERIFY(WriteFile(outside, "precious", 0600));
    QVERIFY(QFile::link(outside, name));
    QVERIFY(WriteFile(written, "fetched", 0644));
    QVERIFY(CommitWritten(name, written));
    // lstat sees a plain file here, so the link is gone and the fetched content stands under the
    // name itself.
    QVERIFY(!S_ISLNK(StatOf(name).st_mode));
    QCOMPARE(ReadFile(name), QByteArray("fetched"));
    QCOMPARE(ReadFile(outside), QByteArray("precious"));
}

void AtomicFileTest::anAdoptedFileTakesTheReplacedFilesMode()
{
    const QString name = Dir->filePath(QStringLiteral("name"));
    const QString written = Dir->filePath(QStringLiteral(".name.part"));
    QVERIFY(WriteFile(name, "old", 0600));
    QVERIFY(WriteFile(written, "fetched", 0644));
    QVERIFY(CommitWritten(name, written));
    // The 0644 of the partial file gives way to the 0600 of the file it replaces.
    QCOMPARE(int(StatOf(name).st_mode & 07777), 0600);
    // The partial file's own name is gone after the commit.
    QCOMPARE(Entries(Dir->path()), QStringList {QStringLiteral("name")});
}

QTEST_GUILESS_MAIN(AtomicFileTest)
#include "tst_AtomicFile.moc"
