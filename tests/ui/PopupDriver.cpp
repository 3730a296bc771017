/*
 * Lets a test act on a menu or modal dialog that holds up its caller: a timer goes on firing in
 * the window's own event loop and passes the visible window to a callback. The callback therefore
 * has to be set up before the click or key that opens the window.
 */
#include "PopupDriver.h"

#include "ui/ReportList.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>

namespace PopupDriver {

void WhenShown(std::function<bool(QWidget*)> act)
{
    auto* timer = new QTimer(qApp);
    timer->setInterval(20);
    // Asks again every 20 ms until act returns true, so act can wait for a particular window by
    // returning false for others.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
        QWidget* shown = QApplication::activePopupWidget();
        if (!shown)
            shown = QApplication::activeModalWidget();
        if (shown && shown->isVisible() && act(shown))
            timer->deleteLater();
    });
    timer->start();
}

QList<MenuItem> RightClick(ReportList& list, const QModelIndex& row, const QString& choose)
{
    QList<MenuItem> items;
    // Refers to locals, so the menu must open and close within the mouse events below.
    WhenShown([&](QWidget* shown) {
        auto* menu = qobject_cast<QMenu*>(shown);
        if (!menu)
            return false;
        QAction* chosen = nullptr;
        for (QAction* action : menu->actions()) {
            if (action->isSeparator())
                continue;
            items.append({action->text(), action->data().toInt(), action->isEnabled(), action->font().bold()});
            if (action->text() == choose)
                chosen = action;
        }
        if (chosen)
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(chosen).center());
        else
            menu->close();
        return true;
    });
    // The chosen command may remove the row: the point is taken first.
    const QPoint point = list.visualRect(row).center();
    QTest::mousePress(list.viewport(), Qt::RightButton, {}, point);
    QTest::mouseRelease(list.viewport(), Qt::RightButton, {}, point);
    return items;
}

void DoubleClick(ReportList& list, const QModelIndex& row)
{
    const QPoint point = list.visualRect(row).center();
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, point);
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, point);
}

} // namespace PopupDriver
