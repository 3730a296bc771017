#pragma once

#include <QString>

// Makes a folder one that no file can be made in or renamed into, for as long
// as the object lives: mode 0555, and for the superuser, whom modes do not
// stop, the immutable attribute as well.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(QString path);
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    // False when the folder could not be made read-only for this process.
    bool IsReadOnly() const;

private:
    bool SetImmutable(bool on) const;

    QString Path;
    bool Immutable = false;
    bool ReadOnly = false;
};
