#pragma once

#include <QList>
#include <QString>

#include <functional>

class QModelIndex;
class QWidget;
class ReportList;

// Drives the popup menus and modal dialogs a window opens while a test runs.
namespace PopupDriver {

struct MenuItem {
    QString Text;
    int Id;
    bool Enabled;
    bool Bold;
};

// Acts on the next modal dialog or popup menu that comes up, once act says it did.
void WhenShown(std::function<bool(QWidget*)> act);
// Right-clicks a row and notes the menu that opens; chooses the item of
// that text, or closes the menu when choose is empty.
QList<MenuItem> RightClick(ReportList& list, const QModelIndex& row, const QString& choose = {});
void DoubleClick(ReportList& list, const QModelIndex& row);

} // namespace PopupDriver
