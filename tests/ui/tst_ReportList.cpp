/*
 * Tests the report list by itself, without a window or server around it: columns, nesting of rows,
 * the signal sent on deletion and the row a mouse event names. Each test builds its own list and
 * defines the columns before it inserts rows. Rows are told apart by the pointers InsertRow
 * returned; the list owns them, so a pointer may not be followed once its row is deleted.
 */
#include "ui/ReportList.h"

#include <QHeaderView>
#include <QSignalSpy>
#include <QTest>

class ReportListTest : public QObject {
    Q_OBJECT

private slots:
    void columnsKeepTheirWidthAlignmentAndDisplayPosition();
    void rowsNestUnderTheirParentsInOrder();
    void deletingARowAnnouncesItAndItsChildren();
    void mouseEventsNameTheRowUnderTheMouse();
};

void ReportListTest::columnsKeepTheirWidthAlignmentAndDisplayPosition()
{
    ReportList list;
    list.DefineColumn(0, QStringLiteral("A"), 120, Qt::AlignLeft);
    list.DefineColumn(1, QStringLiteral("B"), 60, Qt::AlignHCenter);
    list.DefineColumn(2, QStringLiteral("C"), 80, Qt::AlignRight);
    // Gives the column for each place from the left, so {2, 0, 1} shows C, A, B. Only the display
    // changes: cells and widths still go by the defined numbers, and logicalIndex maps a place
    // back to its column.
    list.SetDisplayOrder({2, 0, 1});
    QCOMPARE(list.columnCount(), 3);
    QCOMPARE(list.headerItem()->text(1), QStringLiteral("B"));
    QCOMPARE(list.columnWidth(0), 120);
    QCOMPARE(list.columnWidth(2), 80);
    QCOMPARE(list.header()->logicalIndex(0), 2);
    QCOMPARE(list.header()->logicalIndex(1), 0);
    QCOMPARE(list.header()->logicalIndex(2), 1);
    ReportList::Row* row = list.InsertRow(QStringLiteral("r"), QIcon());
    // The mask drops any vertical flag, so that only the column's horizontal alignment is
    // compared.
    QCOMPARE(Qt::Alignment(row->textAlignment(1)) & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    QCOMPARE(Qt::Alignment(row->textAlignment(2)) & Qt::AlignHorizontal_Mask, Qt::AlignRight);
}

void ReportListTest::rowsNestUnderTheirParentsInOrder()
{
    ReportList list;
    list.DefineColumn(0, QStringLiteral("name"), 100, Qt::AlignLeft);
    list.DefineColumn(1, QStringLiteral("size"), 100, Qt::AlignLeft);
    QCOMPARE(list.TopRow(), nullptr);
    ReportList::Row* first = list.InsertRow(QStringLiteral("first"), QIcon());
    ReportList::Row* second = list.InsertRow(QStringLiteral("second"), QIcon());
    ReportList::Row* childA = list.InsertRow(QStringLiteral("a"), QIcon(), first);
    ReportList::Row* childB = list.InsertRow(QStringLiteral("b"), QIcon(), first);
    list.SetCellText(childB, 1, QStringLiteral("42"));
    QCOMPARE(list.TopRow(), first);
    QCOMPARE(list.IndexOfRow(second), 1);
    // The index counts among siblings, so childB is 1 under first just as second is 1 at the top
    // level.
    QCOMPARE(list.IndexOfRow(childB), 1);
    QCOMPARE(list.CellText(childB, 1), QStringLiteral("42"));
    QCOMPARE(list.CellText(childA, 0), QStringLiteral("a"));
    QVERIFY(list.HasChildRows(first));
    QVERIFY(!list.HasChildRows(second));
    QCOMPARE(list.ParentRow(childA), first);
    QCOMPARE(list.ParentRow(first), nullptr);
    QCOMPARE(list.ChildRows(first), (QList<ReportList::Row*> {childA, childB}));
    // A null parent stands for the top level, the same as ParentRow gives for a top row.
    QCOMPARE(list.ChildRows(nullptr), (QList<ReportList::Row*> {first, second}));
    // Counts all levels: two top rows and two children.
    QCOMPARE(list.RowCount(), 4);
    list.ExpandRow(first);
    QVERIFY(first->isExpanded());
    list.SelectRow(childB);
    QCOMPARE(list.currentItem(), childB);
}

void ReportListTest::deletingARowAnnouncesItAndItsChildren()
{
    ReportList list;
    list.DefineColumn(0, QStringLiteral("name"), 100, Qt::AlignLeft);
    ReportList::Row* parent = list.InsertRow(QStringLiteral("p"), QIcon());
    ReportList::Row* child = list.InsertRow(QStringLiteral("c"), QIcon(), parent);
    ReportList::Row* other = list.InsertRow(QStringLiteral("o"), QIcon());
    QSignalSpy deleted(&list, &ReportList::RowAboutToBeDeleted);
    list.DeleteRow(parent);
    QCOMPARE(deleted.count(), 2);
    // The child is announced before its parent, so a listener never hears of a row whose parent is
    // already gone. The rows no longer exist here; their pointers are only compared.
    QCOMPARE(deleted.at(0).at(0).value<QTreeWidgetItem*>(), child);
    QCOMPARE(deleted.at(1).at(0).value<QTreeWidgetItem*>(), parent);
    QCOMPARE(list.RowCount(), 1);
    QCOMPARE(list.IndexOfRow(other), 0);
    list.DeleteAllRows();
    QCOMPARE(list.RowCount(), 0);
    // Clearing the list announces its rows too: the two from before and now other.
    QCOMPARE(deleted.count(), 3);
}

void ReportListTest::mouseEventsNameTheRowUnderTheMouse()
{
    ReportList list;
    list.DefineColumn(0, QStringLiteral("name"), 100, Qt::AlignLeft);
    ReportList::Row* parent = list.InsertRow(QStringLiteral("p"), QIcon());
    list.InsertRow(QStringLiteral("c"), QIcon(), parent);
    list.resize(300, 200);
    list.show();
    // The row's rectangle and the hit test of the mouse need a list that has been laid out on the
    // screen.
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    QSignalSpy right(&list, &ReportList::RightPressed);
    QSignalSpy twice(&list, &ReportList::DoubleClicked);
    const QPoint onRow = list.visualItemRect(parent).center();
    QTest::mousePress(list.viewport(), Qt::RightButton, {}, onRow);
    // The list is 200 high and shows a single row, as the child is still folded away, so a point
    // near the bottom lies on no row. The press is still reported, with a null row.
    QTest::mousePress(list.viewport(), Qt::RightButton, {}, QPoint(150, 190));
    QCOMPARE(right.count(), 2);
    QCOMPARE(right.at(0).at(0).value<QTreeWidgetItem*>(), parent);
    QCOMPARE(right.at(1).at(0).value<QTreeWidgetItem*>(), nullptr);
    // A real double click: press and release, then the second press.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, onRow);
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, onRow);
    // The single click before it must not count as a double click.
    QCOMPARE(twice.count(), 1);
    QCOMPARE(twice.at(0).at(0).value<QTreeWidgetItem*>(), parent);
    // The tree behaviour: a double click unfolds a row with child rows.
    QVERIFY(parent->isExpanded());
}

QTEST_MAIN(ReportListTest)
#include "tst_ReportList.moc"
