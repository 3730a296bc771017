/*
 * Checks which job file path and source come out of a program path, an option and an environment
 * value, and which folders count as system prefixes. The table tests come in pairs: Qt Test runs
 * the slot ending in _data first, then its partner once per row, so column names and types must
 * match the QFETCH calls. Those rows are plain strings, while the remaining test works in a
 * temporary folder because it needs a real file beside the program path.
 */
#include "jobs/JobFileLocation.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using Source = JobFileLocation::Source;

// Which job file a program uses, decided by where it lives and what it is given.
class JobFileLocationTest : public QObject {
    Q_OBJECT

private slots:
    void theProgramsPlaceDecides_data();
    void theProgramsPlaceDecides();
    void aJobFileBesideTheProgramIsThatCopysOwn();
    void systemPrefixes_data();
    void systemPrefixes();
};

void JobFileLocationTest::theProgramsPlaceDecides_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("environment");
    QTest::addColumn<QString>("path");
    // The source travels as an int, so rows cast the enum going in and the test casts
    // location.From before comparing.
    QTest::addColumn<int>("source");
    // The installed rows share this expected path: the bin folder differs, the job file does not.
    const QString system = u"/var/lib/tarnwell/tarnwell.INI"_s;
    QTest::newRow("package") << u"/usr/bin/tarnwell"_s << "" << "" << system << int(Source::Installed);
    QTest::newRow("companion of the package") << u"/usr/bin/tarnwell-sync"_s << "" << "" << system << int(Source::Installed);
    QTest::newRow("cmake --install") << u"/usr/local/bin/tarnwell"_s << "" << "" << system << int(Source::Installed);
    QTest::newRow("a prefix in /opt") << u"/opt/tw/bin/tarnwell-sync"_s << "" << "" << system << int(Source::Installed);
    // Outside the system prefixes the file name is swapped within the same folder:
    // build/bin/tarnwell-sync gives build/bin/tarnwell.INI, without the -sync.
    QTest::newRow("a build folder") << u"/work/tarnwell/build/bin/tarnwell-sync"_s << "" << ""
                                    << u"/work/tarnwell/build/bin/tarnwell.INI"_s << int(Source::Portable);
    QTest::newRow("a home folder's install") << u"/home/ann/.local/bin/tarnwell"_s << "" << ""
                                             << u"/home/ann/.local/bin/tarnwell.INI"_s << int(Source::Portable);
    // The program sits in /usr/bin, so this row also shows that the environment value outranks the
    // installed location.
    QTest::newRow("environment") << u"/usr/bin/tarnwell"_s << "" << "/srv/jobs.INI" << u"/srv/jobs.INI"_s << int(Source::Environment);
    QTest::newRow("option") << u"/usr/bin/tarnwell-sync"_s << "/tmp/mine.INI" << "" << u"/tmp/mine.INI"_s << int(Source::Option);
    QTest::newRow("option over environment") << u"/usr/bin/tarnwell-sync"_s << "/tmp/mine.INI" << "/srv/jobs.INI"
                                             << u"/tmp/mine.INI"_s << int(Source::Option);
}

void JobFileLocationTest::theProgramsPlaceDecides()
{
    QFETCH(QString, program);
    QFETCH(QString, option);
    QFETCH(QString, environment);
    QFETCH(QString, path);
    QFETCH(int, source);
    const JobFileLocation location = JobFileLocation::ForProgram(program, option, environment);
    QCOMPARE(location.Path, path);
    QCOMPARE(int(location.From), source);
}

void JobFileLocationTest::aJobFileBesideTheProgramIsThatCopysOwn()
{
    // Checked on a real folder: a file already there is used, wherever it lives.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // Just a path; no program file is created here.
    const QString program = folder.filePath(u"tarnwell-sync"_s);
    QCOMPARE(JobFileLocation::ForProgram(program, {}, {}).Path, folder.filePath(u"tarnwell.INI"_s));
    QFile beside(folder.filePath(u"tarnwell.INI"_s));
    QVERIFY(beside.open(QIODevice::WriteOnly));
    // Closing leaves an empty file on disk, so the next call meets an existing file with no
    // content.
    beside.close();
    const JobFileLocation location = JobFileLocation::ForProgram(program, {}, {});
    QCOMPARE(location.Path, folder.filePath(u"tarnwell.INI"_s));
    QCOMPARE(location.From, Source::Portable);
}

void JobFileLocationTest::systemPrefixes_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("system");
    QTest::newRow("/usr/bin") << u"/usr/bin"_s << true;
    QTest::newRow("/usr/local/bin") << u"/usr/local/bin"_s << true;
    QTest::newRow("/opt/tw/bin") << u"/opt/tw/bin"_s << true;
    QTest::newRow("/bin") << u"/bin"_s << true;
    // Shares its first four characters with /usr but is a different folder, so a bare string
    // prefix match would wrongly accept it.
    QTest::newRow("a name that starts like /usr") << u"/usrx/bin"_s << false;
    QTest::newRow("a home folder") << u"/home/ann/.local/bin"_s << false;
    QTest::newRow("a build folder") << u"/work/build/bin"_s << false;
}

void JobFileLocationTest::systemPrefixes()
{
    QFETCH(QString, folder);
    QFETCH(bool, system);
    QCOMPARE(JobFileLocation::IsSystemPrefix(folder), system);
}

QTEST_GUILESS_MAIN(JobFileLocationTest)
#include "tst_JobFileLocation.moc"
