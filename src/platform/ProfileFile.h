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
    // Whether the file has a header of that name (a section may hold no key).
    bool HasSection(const QString& section) const;
    // False, and nothing stored, when the section, key or value cannot be
    // kept on one line (CR, LF or NUL in any of them, "]" in the section, "="
    // in the key, a key that is empty or would read as a comment or header).
    bool SetString(const QString& section, const QString& key, const QString& value);

    // Writes the whole file once, atomically: every write checked and synced
    // before it replaces the old file, which any failure leaves as it was. A
    // new file is readable by its owner only; an existing one keeps its mode,
    // owner and group. When the file's encoding cannot hold a value, or the
    // saved bytes would read as another encoding, it is saved as UTF-16LE
    // with BOM. Writes nothing when no value changed.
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
    // A line as the file's encoding gives it, with the text it stands for:
    // Held is false when the encoding could not hold the text.
    struct EncodedLine {
        QByteArray Bytes; // line end not included
        QString Text;
        bool Held = true;
    };
    struct NewLine {
        EncodedLine Line;
        int Next = -1;
    };
    struct Replacement {
        qsizetype Length = 0;
        EncodedLine Line;
    };
    // Opening a code page's converters costs more than converting a line, so
    // they are kept; a copy of the document opens its own.
    struct CodecCache {
        std::optional<QStringEncoder> Encoder;
        std::optional<QStringDecoder> Decoder;
        CodecCache() = default;
        CodecCache(const CodecCache&) {}
        CodecCache(CodecCache&&) noexcept {}
        CodecCache& operator=(const CodecCache&)
        {
            Encoder.reset();
            Decoder.reset();
            return *this;
        }
        CodecCache& operator=(CodecCache&&) noexcept
        {
            Encoder.reset();
            Decoder.reset();
            return *this;
        }
    };

    bool LoadBytes(const QString& path);
    void Reset();
    void Parse();
    QString DecodeLine(QByteArrayView bytes) const;
    EncodedLine EncodeLine(const QString& text);
    QByteArray CurrentText(const KeyEntry& entry) const;
    int InsertLine(Section& section, const EncodedLine& line);
    int AppendAtEnd(const EncodedLine& line);
    QByteArray Compose(bool asUtf16) const;
    QByteArray ToUtf16(QByteArrayView bytes) const;
    bool MustBecomeUtf16() const;
    bool ReadsBackAsWritten(const QByteArray& bytes) const;

    // The file's bytes as read (or as last saved); every line not changed
    // is written back from here untouched.
    QByteArray Raw;
    qsizetype BomLength = 0;
    // Where the lines end: a UTF-16 file's odd last byte lies outside every
    // line and stays last, so lines added at the end keep the units aligned.
    qsizetype ContentEnd = 0;
    bool LastLineEnded = true; // Raw ends with a line end (or holds no line)
    QByteArray FileEol = QByteArrayLiteral("\r\n"); // line end for new lines, in the file's encoding
    Encoding Enc = Encoding::Utf8;
    QByteArray CodePage;       // the 8-bit encoding's name, for Encoding::CodePage
    mutable CodecCache CodePageCodec;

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
