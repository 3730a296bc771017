#include "ui/ApplicationAccessible.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>

QAccessibleInterface* ApplicationAccessible::Create(const QString& className, QObject* object)
{
    // Asked once for each class of the object, most derived first: answer at the first.
    if (!object || object != QCoreApplication::instance() || className != QLatin1String(object->metaObject()->className()))
        return nullptr;
    return new ApplicationAccessible;
}

QList<QAccessibleInterface*> ApplicationAccessible::OpenPopups() const
{
    // Only popups that name the application as their parent: a menu bar's
    // menus are reached through the bar already.
    QList<QAccessibleInterface*> popups;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->type() != Qt::Popup || !window->isVisible())
            continue;
        QAccessibleInterface* popup = window->accessibleRoot();
        if (popup && popup->parent() == this)
            popups.append(popup);
    }
    return popups;
}

int ApplicationAccessible::childCount() const
{
    return QAccessibleApplication::childCount() + OpenPopups().size();
}

QAccessibleInterface* ApplicationAccessible::child(int index) const
{
    const int windows = QAccessibleApplication::childCount();
    if (index < windows)
        return QAccessibleApplication::child(index);
    return OpenPopups().value(index - windows);
}

int ApplicationAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    const int window = QAccessibleApplication::indexOfChild(child);
    if (window >= 0)
        return window;
    const int popup = OpenPopups().indexOf(const_cast<QAccessibleInterface*>(child));
    return popup < 0 ? -1 : QAccessibleApplication::childCount() + popup;
}
