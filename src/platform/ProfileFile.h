#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringEncoder>

#include <optional>

// An INI file read and written by the rules of the Windows profile functions:
// names without regard to case, trimmed values, comments and unknown keys
// kept, the first of duplicates winning, in the file's own encoding.
class ProfileFile {
public:
    enum class Encoding { Utf8, Utf8Bom, Utf16LeBom, CodePage };

    static constexpr int MaxValueLength = 4095;
    // Larger files are refused rather than read into memory.
    static constexpr qint64 MaxFileSize = qint64(256) * 1024 * 1024;

    // A missing file loads as an empty document. A file that exists but
    // cannot be read (a folder, no access, too large) gives false, and Save
    // then refuses to write, so nothing of it is lost. codePage names the
    // 8-bit encoding of a file that is neither UTF-16 nor valid UTF-8; an
    // empty name means "GBK", an unknown one fails.
    bool Load(const QString& path, const QByteArray& codePage);

    QString GetString(const QString& section, const QString& key, const QString& defaultValue = {}) const;
    // False, and nothing stored, when the section, key or value cannot be
    // kept on one line (CR, LF or NUL in any of them, "]" in the section, "="
    // in the key, a key that is empty or would read as a comment or header).
    bool SetString(const QString& section, const QString& key, const QString& value);

    // Writes the whole file once, atomically; writes nothing when no value changed.
    bool Save(const QString& path);

    bool IsModified() const;
    Encoding FileEncoding() const;
    QString ErrorString() const;

private:
    struct KeyEntry {
        qsizetype Start = -1;  // the line's text in Raw; -1 for a key this document added
        qsizetype Length = 0;  // bytes of the text, line end not included
        int NewLine = -1;      // into NewLines for an added key
        QString KeyText;       // the key as it stands in the file, trimmed
        QString Value;         // as reading gives it
    };
    struct Section {
        qsizetype InsertAt = -1; // Raw offset after the last key line, or after the header
        int InsertAfter = -1;    // the section's last added line, once it has one
        QHash<QString, KeyEntry> Keys; // by folded name, first occurrence
    };
    struct NewLine {
        QByteArray Text; // encoded, line end not included
        int Next = -1;
    };
    struct Replacement {
        qsizetype Length = 0;
        QByteArray Text;
    };
    // Opening a code page's encoder costs more than encoding a line, so it
    // is kept; a copy of the document opens its own.
    struct EncoderCache {
        std::optional<QStringEncoder> Encoder;
        EncoderCache() = default;
        EncoderCache(const EncoderCache&) {}
        EncoderCache(EncoderCache&&) noexcept {}
        EncoderCache& operator=(const EncoderCache&)
        {
            Encoder.reset();
            return *this;
        }
        EncoderCache& operator=(EncoderCache&&) noexcept
        {
            Encoder.reset();
            return *this;
        }
    };

    bool LoadBytes(const QString& path);
    void Reset();
    void Parse();
    QByteArray EncodeText(const QString& text);
    QByteArray CurrentText(const KeyEntry& entry) const;
    int InsertLine(Section& section, const QByteArray& text);
    int AppendAtEnd(const QByteArray& text);
    QByteArray Compose() const;

    // The file's bytes as read (or as last saved); every line not changed
    // is written back from here untouched.
    QByteArray Raw;
    qsizetype BomLength = 0;
    bool LastLineEnded = true; // Raw ends with a line end (or holds no line)
    QByteArray FileEol = QByteArrayLiteral("\r\n"); // line end for new lines, in the file's encoding
    Encoding Enc = Encoding::Utf8;
    QByteArray CodePage;       // the 8-bit encoding's name, for Encoding::CodePage
    EncoderCache CodePageEncoder;

    QHash<QString, Section> Sections; // by folded name, first occurrence
    // Edits, applied to Raw by Compose: changed key lines by their offset,
    // and chains of added lines by the Raw offset they follow.
    QMap<qsizetype, Replacement> Replacements;
    QMap<qsizetype, int> Insertions;
    QList<NewLine> NewLines;
    int EndTail = -1; // the last added line at the end of the file

    bool LoadFailed = false;
    QString LoadError;
    QString Error;
};
