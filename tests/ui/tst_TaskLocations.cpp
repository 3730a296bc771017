/*
 * Checks how a transfer direction, a remote path and a chosen local folder become a remote and a
 * local location. For a download the last name of the remote path is added to the chosen folder;
 * for an upload the last name of the chosen folder is added to the remote path. Rows with a
 * trailing slash, an empty remote path or the root folder cover the edges. QTest runs the test
 * function once for each row of the data function.
 */
#include "ui/TaskLocations.h"

#include <QTest>

class TaskLocationsTest : public QObject {
    Q_OBJECT

private slots:
    void chosenFolderSetsBothLocations_data();
    void chosenFolderSetsBothLocations();
};

void TaskLocationsTest::chosenFolderSetsBothLocations_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<QString>("remotePath");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("remote");
    QTest::addColumn<QString>("local");
    QTest::newRow("download of a directory") << false << "/pub/data" << "/backup" << "/pub/data" << "/backup/data";
    QTest::newRow("download, remote with trailing slash") << false << "/pub/data/" << "/backup" << "/pub/data" << "/backup/data";
    QTest::newRow("download, chosen with trailing slash") << false << "/pub/data" << "/backup/" << "/pub/data" << "/backup/data";
    QTest::newRow("download of a file") << false << "/pub/f.zip" << "/backup" << "/pub/f.zip" << "/backup/f.zip";
    // An empty remote path has no last name to add, so the local side is the chosen folder and a
    // bare slash.
    QTest::newRow("download of the top row") << false << "" << "/backup" << "" << "/backup/";
    QTest::newRow("download of a name without slash") << false << "data" << "/backup" << "data" << "/backup/data";
    QTest::newRow("upload to a directory") << true << "/pub" << "/work/site" << "/pub/site" << "/work/site";
    QTest::newRow("upload, chosen with trailing slash") << true << "/pub/" << "/work/site/" << "/pub/site" << "/work/site";
    QTest::newRow("upload from the top row") << true << "" << "/work/site" << "/site" << "/work/site";
    // The root folder has no name either: the remote side stays /pub, and the slash is kept
    // because it is the whole path.
    QTest::newRow("upload of the root folder") << true << "/pub" << "/" << "/pub" << "/";
    QTest::newRow("upload of a short folder name") << true << "/pub" << "/ab" << "/pub/ab" << "/ab";
}

void TaskLocationsTest::chosenFolderSetsBothLocations()
{
    QFETCH(bool, upload);
    QFETCH(QString, remotePath);
    QFETCH(QString, chosen);
    QFETCH(QString, remote);
    QFETCH(QString, local);
    const TaskLocations locations = TaskLocations::ForChosenFolder(upload, remotePath, chosen);
    QCOMPARE(locations.Remote, remote);
    QCOMPARE(locations.Local, local);
}

QTEST_APPLESS_MAIN(TaskLocationsTest)
#include "tst_TaskLocations.moc"
