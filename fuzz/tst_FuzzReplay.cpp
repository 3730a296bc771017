/*
 * Replays stored input files as a data-driven Qt test. initTestCase runs first and demands seeds
 * for each target, then the data slot turns each file into a row, and the test slot loads that
 * file and hands its bytes to the target's Run.
 */
#include "FuzzTargets.h"

#include <QDir>
#include <QFile>
#include <QTest>

// Every seed and every input that once broke a property, run through the
// fuzzers' own entry points; a broken property ends the test at that row.
class FuzzReplayTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void inputsKeepTheirProperties_data();
    void inputsKeepTheirProperties();
};

namespace {

// For "corpus" and "list_parser" this lists TARNWELL_FUZZ_DIR/corpus/list_parser in name order. A
// folder that does not exist gives an empty list, not an error.
QStringList InputFiles(const QString& kind, const char* target)
{
    QDir folder(QStringLiteral(TARNWELL_FUZZ_DIR "/") + kind + u'/' + QLatin1String(target));
    QStringList files;
    for (const QString& name : folder.entryList(QDir::Files, QDir::Name))
        files.append(folder.filePath(name));
    return files;
}

} // namespace

void FuzzReplayTest::initTestCase()
{
    // Without this check a target whose corpus folder is missing would add no seed rows and go
    // unnoticed. An empty regressions folder is fine.
    for (const FuzzTarget& target : FuzzTargets) {
        if (InputFiles(QStringLiteral("corpus"), target.Name).isEmpty())
            QFAIL(qPrintable(QStringLiteral("no seed inputs for ") + QLatin1String(target.Name)));
    }
}

void FuzzReplayTest::inputsKeepTheirProperties_data()
{
    QTest::addColumn<int>("target");
    QTest::addColumn<QString>("path");
    for (int index = 0; index < int(std::size(FuzzTargets)); ++index) {
        for (const QString& kind : {QStringLiteral("corpus"), QStringLiteral("regressions")}) {
            for (const QString& path : InputFiles(kind, FuzzTargets[index].Name)) {
                const QString row = QLatin1String(FuzzTargets[index].Name) + u'/' + kind + u'/' + QFileInfo(path).fileName();
                // The row holds the target's index in FuzzTargets, which the test slot uses to
                // find Run again.
                QTest::newRow(qPrintable(row)) << index << path;
            }
        }
    }
}

void FuzzReplayTest::inputsKeepTheirProperties()
{
    QFETCH(int, target);
    QFETCH(QString, path);
    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
    const QByteArray input = file.readAll();
    QCOMPARE(FuzzTargets[target].Run(reinterpret_cast<const std::uint8_t*>(input.constData()), std::size_t(input.size())), 0);
}

QTEST_GUILESS_MAIN(FuzzReplayTest)
#include "tst_FuzzReplay.moc"
