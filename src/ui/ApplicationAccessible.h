#pragma once

#include <QAccessibleObject>
#include <QList>

// The application as assistive technology sees it. Qt leaves popup windows out
// of the application's children, although it names the application as their
// parent, so an open context menu (the job list's, the browser's, the tray's)
// was reachable by no walk of the tree; here the open popups follow the
// windows Qt lists, and the tree reads the same downwards and upwards.
class ApplicationAccessible : public QAccessibleApplication {
public:
    // For QAccessible::installFactory, before the application is made: answers for it alone.
    static QAccessibleInterface* Create(const QString& className, QObject* object);

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;

private:
    QList<QAccessibleInterface*> OpenPopups() const;
};
