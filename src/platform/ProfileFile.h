#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// An INI file read and written by the rules of the Windows profile functions:
// names without regard to case, trimmed values, comments and unknown keys
// kept, the first of duplicates winning, in the file's own encoding.
class ProfileFile {
public:
    enum class Encoding { Utf8, Utf8Bom, Utf16LeBom, CodePage };

    static constexpr int MaxValueLength = 4095;

    // A missing file loads as an empty document. A file that exists but
    // cannot be read (a folder, no access, too large) gives false, and Save
    // then refuses to write, so nothing of it is lost.
    bool Load(const QString& path, const QByteArray& codePage);

    QString GetString(const QString& section, const QString& key, const QString& defaultValue = {}) const;
    void SetString(const QString& section, const QString& key, const QString& value);

    // Writes the whole file once, atomically; writes nothing when no value changed.
    bool Save(const QString& path);

    bool IsModified() const;
    Encoding FileEncoding() const;
    QString ErrorString() const;

private:
    // (implementation's own members)
};
