/*
 * Trims trailing white space, then one closing separator, from the start folder before opening
 * Qt's directory dialog there.
 */
#include "ui/FolderBrowser.h"

#include "platform/LocalPath.h"

#include <QFileDialog>

QString FolderBrowser(const QString& title, const QString& startFolder, QWidget* owner)
{
    QString start = startFolder;
    while (!start.isEmpty() && start.back().isSpace())
        start.chop(1);
    if (start.endsWith(LocalSeparator))
        start.chop(1);
    return QFileDialog::getExistingDirectory(owner, title, start, QFileDialog::ShowDirsOnly);
}
