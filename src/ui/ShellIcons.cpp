/*
 * Picks list icons from the desktop's icon theme or Qt's own style, and never opens the file a
 * name stands for.
 */
#include "ui/ShellIcons.h"

#include <QApplication>
#include <QFileIconProvider>
#include <QMimeDatabase>
#include <QStyle>

namespace ShellIcons {

QIcon IconForName(const QString& name)
{
    const QFileIconProvider provider;
    const QMimeType type = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    const QIcon fallback = provider.icon(QFileIconProvider::File);
    // The exact type's icon comes first, then its generic one, then the plain file icon.
    return QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName(), fallback));
}

QIcon IconForFolder()
{
    const QFileIconProvider provider;
    return provider.icon(QFileIconProvider::Folder);
}

QIcon IconForFailure()
{
    return QApplication::style()->standardIcon(QStyle::SP_MessageBoxCritical);
}

} // namespace ShellIcons
