/*
 * Checks that setting one value in an arbitrary profile file, saving and reloading keeps that
 * value and disturbs no other. The input is split into file bytes, section, key and value; the
 * file is loaded, changed in a copy, saved over the same path and loaded again. Names gathered
 * from the original text are then read from both the old and the reloaded file and compared.
 */
#include "FuzzTargets.h"

#include "platform/ProfileFile.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QTemporaryDir>

namespace {

// Between the parts of an input: the file, then the section, key and value set.
constexpr char Separator[] = "\xff\x00\xff";
// Bounds the final comparison: at most 32 names of each kind plus the one being set, so 33 * 33 =
// 1089 pairs.
constexpr qsizetype MaxNames = 32;

// Reduces a name to the form used for comparing: outer spaces and tabs go and case is folded, so "
// Host" and "host" count as the same name.
QString FoldName(const QString& name)
{
    qsizetype begin = 0;
    qsizetype end = name.size();
    while (begin < end && (name[begin] == u' ' || name[begin] == u'\t'))
        ++begin;
    while (end > begin && (name[end - 1] == u' ' || name[end - 1] == u'\t'))
        --end;
    return name.sliced(begin, end - begin).toCaseFolded();
}

QString DecodeFile(const QByteArray& bytes, ProfileFile::Encoding encoding)
{
    switch (encoding) {
    case ProfileFile::Encoding::Utf16LeBom:
        return QStringDecoder(QStringDecoder::Utf16LE)(bytes);
    case ProfileFile::Encoding::Utf8:
    case ProfileFile::Encoding::Utf8Bom:
        return QStringDecoder(QStringDecoder::Utf8)(bytes);
    case ProfileFile::Encoding::CodePage:
        break;
    }
    return QStringDecoder("GBK")(bytes);
}

// Section and key names the file may hold, found by a looser reading than
// the profile file's own: any that is no name reads as missing on both sides.
void CollectNames(const QString& text, QStringList* sections, QStringList* keys)
{
    sections->append(QString());
    for (const QString& line : text.split(QRegularExpression(QStringLiteral("[\r\n]")))) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(u'[') && sections->size() < MaxNames)
            sections->append(trimmed.mid(1, trimmed.indexOf(u']') - 1));
        else if (const qsizetype equals = line.indexOf(u'='); equals > 0 && keys->size() < MaxNames)
            keys->append(line.left(equals));
    }
}

QList<QByteArray> SplitInput(QByteArrayView input)
{
    QList<QByteArray> parts;
    // The length is given because the separator holds a NUL, where a plain C string would end.
    const QByteArrayView separator(Separator, 3);
    qsizetype begin = 0;
    while (parts.size() < 3) {
        const qsizetype at = input.indexOf(separator, begin);
        if (at < 0)
            break;
        parts.append(input.sliced(begin, at - begin).toByteArray());
        begin = at + separator.size();
    }
    // What follows the third separator stays whole, even if it holds more of them. Missing parts
    // are filled in as empty, so the caller can index all four.
    parts.append(input.sliced(begin).toByteArray());
    while (parts.size() < 4)
        parts.append(QByteArray());
    return parts;
}

const QString& FilePath()
{
    // Both statics are made once and shared by all runs in the process; each run overwrites the
    // same file. The folder must be declared first, as the path is built from it.
    static QTemporaryDir folder;
    static const QString path = folder.filePath(QStringLiteral("jobs.ini"));
    return path;
}

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

int FuzzProfileFile(const std::uint8_t* data, std::size_t size)
{
    const QList<QByteArray> parts = SplitInput(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    const QString section = QString::fromUtf8(parts[1]);
    const QString key = QString::fromUtf8(parts[2]);
    const QString value = QString::fromUtf8(parts[3]).left(ProfileFile::MaxValueLength);
    const QString& path = FilePath();
    if (!WriteFile(path, parts[0]))
        return 0;

    ProfileFile before;
    if (!before.Load(path, "GBK"))
        return 0;
    QStringList sections;
    QStringList keys;
    CollectNames(DecodeFile(parts[0], before.FileEncoding()), &sections, &keys);
    sections.append(section);
    keys.append(key);

    // Working on a copy leaves the old values in before for the comparison at the end.
    ProfileFile changed = before;
    if (!changed.SetString(section, key, value))
        return 0;
    FuzzCheck(changed.GetString(section, key) == value, "a value set reads back at once");
    if (!changed.Save(path))
        return 0;

    ProfileFile reloaded;
    FuzzCheck(reloaded.Load(path, "GBK"), "the saved file loads");
    FuzzCheck(reloaded.GetString(section, key) == value, "the value written reads back after a reload");
    // As the default, this tells an absent key from one that is present but empty.
    const QString missing = QStringLiteral("\x01missing");
    for (const QString& s : std::as_const(sections)) {
        for (const QString& k : std::as_const(keys)) {
            // The entry just set may differ, under whichever spelling the file uses for it.
            if (FoldName(s) == FoldName(section) && FoldName(k) == FoldName(key))
                continue;
            FuzzCheck(reloaded.GetString(s, k, missing) == before.GetString(s, k, missing), "no other value changes");
        }
    }
    return 0;
}
