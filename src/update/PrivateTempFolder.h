#pragma once

#include <QString>

// A folder of the user's own under the temporary folder, made anew (mode
// 0700, created exclusively) so no other account can plant or swap a file in
// it. Removed with its contents when the object goes, unless kept.
class PrivateTempFolder {
public:
    PrivateTempFolder() = default;
    ~PrivateTempFolder();
    PrivateTempFolder(const PrivateTempFolder&) = delete;
    PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;

    bool Create();
    QString Path() const;
    QString ErrorText() const;
    // The folder outlives this object (a program started from it still runs).
    void Keep();
    void Remove();

    // Removes a downloaded program once it has done its part, and the
    // private folder it lies in when nothing else is left there. Nothing
    // goes when the file lies anywhere else or the folder is not this
    // account's own, mode 0700.
    static void RemoveDownloaded(const QString& filePath);

private:
    QString FolderPath;
    QString Error;
    bool Kept = false;
};
