/*
 * Checks the tree model behind the remote browser on its own, with entries made by hand and no
 * window or server. A test adds a top row, hangs entries below it and reads back paths, row
 * numbers and cell texts. Qt's model tester listens to the same model throughout, so a wrong
 * signal or index fails the test even where no line asks for it.
 */
#include "ui/RemoteTreeModel.h"

#include <QAbstractItemModelTester>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

CalendarTime Time(int year, int month, int day, int hour, int minute)
{
    CalendarTime time;
    time.Year = year;
    time.Month = month;
    time.Day = day;
    time.Hour = hour;
    time.Minute = minute;
    return time;
}

// Makes a listing entry whose text and server bytes may differ. The escaped flag follows from
// comparing them: "%B1%B8" is six bytes against two raw ones and counts as escaped, while "a.txt"
// matches. The size -1 means none, as for folders.
FtpFindRecord Entry(const QString& name, const QByteArray& raw, bool directory, qint64 size = -1)
{
    FtpFindRecord entry;
    entry.Name = name;
    entry.RawName = raw;
    entry.NameEscaped = name.toUtf8() != raw;
    entry.IsDirectory = directory;
    entry.Size = size;
    return entry;
}

} // namespace

class RemoteTreeModelTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void rowsKeepTheirEntriesAndTheServersBytesOfTheirPaths();
    void rowNumbersOutliveAClearAndFindNothingAfterIt();
    void cellsAreMadeFromTheEntry();

private:
    std::unique_ptr<RemoteTreeModel> Model;
    // Declared after the model it watches, so it is destroyed first.
    std::unique_ptr<QAbstractItemModelTester> Tester;
};

void RemoteTreeModelTest::init()
{
    Model = std::make_unique<RemoteTreeModel>();
    // Qt's own checks of the model's answers and signals, through every change.
    Tester = std::make_unique<QAbstractItemModelTester>(Model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
}

void RemoteTreeModelTest::rowsKeepTheirEntriesAndTheServersBytesOfTheirPaths()
{
    const QModelIndex top = Model->AddTop();
    // Empty, not "/", so that a child's path is simply its parent's plus "/" and its name.
    QCOMPARE(Model->RowPath(top).Text, QString());
    QCOMPARE(Model->RowPath(top).Bytes, QByteArray());
    Model->AddChildren(top, {Entry(u"%B1%B8"_s, "\xb1\xb8", true), Entry(u"a.txt"_s, "a.txt", false, 5)});
    QCOMPARE(Model->rowCount(top), 2);
    const QModelIndex folder = Model->index(0, 0, top);
    QCOMPARE(Model->RowPath(folder).Text, u"/%B1%B8"_s);
    QCOMPARE(Model->RowPath(folder).Bytes, QByteArray("/\xb1\xb8"));
    QVERIFY(!Model->IsFileRow(folder));
    QVERIFY(Model->IsFileRow(Model->index(1, 0, top)));
    QVERIFY(Model->Entry(folder)->NameEscaped);

    // A second level below an escaped folder shows that text and bytes are joined separately all
    // the way down.
    Model->AddChildren(folder, {Entry(u"%B7%DD.bin"_s, "\xb7\xdd.bin", false, 7), Entry(u"sub"_s, "sub", true)});
    const QModelIndex file = Model->index(0, 0, folder);
    QCOMPARE(Model->RowPath(file).Text, u"/%B1%B8/%B7%DD.bin"_s);
    QCOMPARE(Model->RowPath(file).Bytes, QByteArray("/\xb1\xb8/\xb7\xdd.bin"));
    QCOMPARE(Model->Entry(file)->RawName, QByteArray("\xb7\xdd.bin"));
    QCOMPARE(Model->parent(file), folder);
    // Any cell of a row names the same row.
    QCOMPARE(Model->RowId(Model->index(0, RemoteTreeModel::SizeColumn, folder)), Model->RowId(file));
    // A row number leads back to the first cell of its row.
    QCOMPARE(Model->RowOfId(Model->RowId(file)), file);
}

void RemoteTreeModelTest::rowNumbersOutliveAClearAndFindNothingAfterIt()
{
    const quint64 first = Model->RowId(Model->AddTop());
    Model->Clear();
    QCOMPARE(Model->rowCount(), 0);
    QVERIFY(!Model->RowOfId(first).isValid());
    const QModelIndex again = Model->AddTop();
    // Numbers are not used again, so one kept from before the clear cannot point to the new top
    // row.
    QVERIFY(Model->RowId(again) != first);
    QVERIFY(!Model->HoldsRow(QModelIndex()));
    // 0 is the number of no row, so it can stand for nothing selected.
    QCOMPARE(Model->RowId(QModelIndex()), quint64(0));
}

void RemoteTreeModelTest::cellsAreMadeFromTheEntry()
{
    const QModelIndex top = Model->AddTop();
    FtpFindRecord dated = Entry(u"old.txt"_s, "old.txt", false, 2048);
    dated.LastWrite = Time(2020, 1, 2, 3, 4);
    dated.HasListedYear = true;
    FtpFindRecord recent = Entry(u"new.txt"_s, "new.txt", false, 100);
    // HasListedYear is left at its default here, and the expected cell keeps 08:09.
    recent.LastWrite = Time(2024, 6, 7, 8, 9);
    Model->AddChildren(top, {dated, recent, Entry(u"dir"_s, "dir", true)});
    const auto cell = [&](int row, int column) { return Model->index(row, column, top).data().toString(); };
    QCOMPARE(cell(0, RemoteTreeModel::NameColumn), u"old.txt"_s);
    QCOMPARE(cell(0, RemoteTreeModel::SizeColumn), u"2K"_s);
    // A listed year leaves the time of day out; a listed time of day keeps it.
    QCOMPARE(cell(0, RemoteTreeModel::ModifiedColumn), u"2020-01-02"_s);
    QCOMPARE(cell(1, RemoteTreeModel::ModifiedColumn), u"2024-06-07 08:09"_s);
    // The folder's size of -1 has to give an empty cell, not a number.
    QCOMPARE(cell(2, RemoteTreeModel::SizeColumn), QString());
    QCOMPARE(Model->headerData(RemoteTreeModel::NameColumn, Qt::Horizontal).toString(), u"远程目录"_s);
    QCOMPARE(Model->headerData(RemoteTreeModel::SizeColumn, Qt::Horizontal).toString(), u"大小"_s);
    QCOMPARE(Model->headerData(RemoteTreeModel::ModifiedColumn, Qt::Horizontal).toString(), u"修改时间"_s);
}

QTEST_MAIN(RemoteTreeModelTest)
#include "tst_RemoteTreeModel.moc"
