/*
 * Builds both ends of a job by carrying the last name of the source path over to the folder on the
 * other side.
 */
#include "ui/TaskLocations.h"

#include "platform/LocalPath.h"

namespace {

// Without a separator lastIndexOf gives -1, so the whole text is returned.
QString AfterLast(const QString& text, QChar separator)
{
    return text.mid(text.lastIndexOf(separator) + 1);
}

} // namespace

TaskLocations TaskLocations::ForChosenFolder(bool upload, const QString& remotePath, const QString& chosenFolder)
{
    TaskLocations result {remotePath, chosenFolder};
    if (!upload) {
        if (!result.Local.endsWith(LocalSeparator))
            result.Local += LocalSeparator;
        if (result.Remote.endsWith(u'/'))
            result.Remote.chop(1);
        // A remote path "/pub/music/" adds "music"; with the slash kept, the name would be empty.
        result.Local += AfterLast(result.Remote, u'/');
        return result;
    }
    // The root has no name of its own to give the remote folder.
    if (chosenFolder == QString(LocalSeparator))
        return result;
    if (!result.Remote.endsWith(u'/'))
        result.Remote += u'/';
    if (result.Local.endsWith(LocalSeparator))
        result.Local.chop(1);
    result.Remote += AfterLast(result.Local, LocalSeparator);
    return result;
}
