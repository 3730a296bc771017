#include "ui/ReportList.h"

#include <QHeaderView>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>

class ReportListTest : public QObject {
    Q_OBJECT

private slots:
    void columnsTakeTheirWidthsOrderAndTheModelsHeaders();
    void mouseEventsNameTheRowUnderTheMouse();
};

namespace {

// Two rows, the first with a child row, in columns "A", "B" and "C".
void Fill(QStandardItemModel& model)
{
    model.setHorizontalHeaderLabels({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    model.setHeaderData(1, Qt::Horizontal, int(Qt::AlignHCenter | Qt::AlignVCenter), Qt::TextAlignmentRole);
    model.setHeaderData(2, Qt::Horizontal, int(Qt::AlignRight | Qt::AlignVCenter), Qt::TextAlignmentRole);
    auto* parent = new QStandardItem(QStringLiteral("p"));
    parent->appendRow({new QStandardItem(QStringLiteral("c")), new QStandardItem(QStringLiteral("c1"))});
    model.appendRow({parent, new QStandardItem(QStringLiteral("p1"))});
    model.appendRow(new QStandardItem(QStringLiteral("o")));
}

} // namespace

void ReportListTest::columnsTakeTheirWidthsOrderAndTheModelsHeaders()
{
    QStandardItemModel model;
    Fill(model);
    ReportList list;
    list.setModel(&model);
    list.SetColumnWidths({120, 60, 80});
    list.SetDisplayOrder({2, 0, 1});
    QCOMPARE(list.HeaderText(1), QStringLiteral("B"));
    QCOMPARE(list.columnWidth(0), 120);
    QCOMPARE(list.columnWidth(2), 80);
    QCOMPARE(list.header()->logicalIndex(0), 2);
    QCOMPARE(list.header()->logicalIndex(1), 0);
    QCOMPARE(list.header()->logicalIndex(2), 1);
    QCOMPARE(list.ColumnAlignment(0), Qt::AlignLeft);
    QCOMPARE(list.ColumnAlignment(1), Qt::AlignHCenter);
    QCOMPARE(list.ColumnAlignment(2), Qt::AlignRight);
}

void ReportListTest::mouseEventsNameTheRowUnderTheMouse()
{
    QStandardItemModel model;
    Fill(model);
    ReportList list;
    list.setModel(&model);
    list.resize(300, 200);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    const QModelIndex parent = model.index(0, 0);
    QSignalSpy right(&list, &ReportList::RightPressed);
    QSignalSpy twice(&list, &ReportList::DoubleClicked);
    // A press on any cell of a row names the row by its first column.
    const QPoint onRow = list.visualRect(model.index(0, 1)).center();
    QTest::mousePress(list.viewport(), Qt::RightButton, {}, onRow);
    QTest::mousePress(list.viewport(), Qt::RightButton, {}, QPoint(150, 190));
    QCOMPARE(right.count(), 2);
    QCOMPARE(right.at(0).at(0).value<QModelIndex>(), parent);
    QVERIFY(!right.at(1).at(0).value<QModelIndex>().isValid());
    // A real double click: press and release, then the second press.
    const QPoint onName = list.visualRect(parent).center();
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, onName);
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, onName);
    QCOMPARE(twice.count(), 1);
    QCOMPARE(twice.at(0).at(0).value<QModelIndex>(), parent);
    // The tree behaviour: a double click unfolds a row with child rows.
    QVERIFY(list.isExpanded(parent));
}

QTEST_MAIN(ReportListTest)
#include "tst_ReportList.moc"
