/*
 * Reads and edits an INI-style file while leaving the bytes of untouched lines alone where the
 * encoding allows. Load fills Raw, picks the encoding and has Parse index sections and keys by
 * byte offset. SetString leaves Raw as it is: changed lines go to Replacements, added ones to
 * NewLines, chained from Insertions, and the indexed value is updated so that GetString sees it at
 * once. Save merges all this through Compose, as UTF-16LE if the old encoding cannot hold the
 * text, replaces the file and parses the new bytes. After a failed Load, SetString and Save
 * refuse.
 */
#include "platform/ProfileFile.h"

#include "platform/AtomicFile.h"
#include "platform/NewFileMode.h"
#include "platform/SystemErrorText.h"

#include <QFile>
#include <QStringDecoder>
#include <QtEndian>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Used when Load is given an empty code page name.
constexpr char DefaultCodePage[] = "GBK";

bool IsBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

// Only spaces and tabs count, as for the profile functions; other control
// characters are part of the text.
QString TrimBlanks(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin).toString();
}

// The index and the lookups both use this form, so names that differ only in case or in outer
// blanks are the same name.
QString FoldName(QStringView name)
{
    return TrimBlanks(name).toCaseFolded();
}

bool IsQuote(QChar c)
{
    return c == u'"' || c == u'\'';
}

// What a profile read gives for the text after "=".
QString ReadValue(QStringView raw)
{
    QString value = TrimBlanks(raw);
    // Only one matching outer pair goes, and blanks inside it stay. The length limit applies
    // afterwards, so the quotes do not count towards it.
    if (value.size() >= 2 && IsQuote(value.front()) && value.back() == value.front())
        value = value.sliced(1, value.size() - 2);
    if (value.size() > ProfileFile::MaxValueLength)
        value.truncate(ProfileFile::MaxValueLength);
    return value;
}

// The text to write after "=" so that ReadValue gives the value back.
QString WriteValue(const QString& value)
{
    if (value.isEmpty())
        return value;
    // ReadValue would strip outer blanks or an outer quote pair, so such a value gets one more
    // pair around it: 'x' is written as "'x'" and reads back as 'x'. A single quote character
    // alone has no partner and is written bare.
    const bool blanks = IsBlank(value.front()) || IsBlank(value.back());
    const bool quoted = value.size() >= 2 && IsQuote(value.front()) && value.back() == value.front();
    if (blanks || quoted)
        return u'"' + value + u'"';
    return value;
}

// A CR or LF inside a name or value would split its line in two at the next Parse; NUL is refused
// along with them.
bool HoldsLineBreak(const QString& text)
{
    for (QChar c : text) {
        if (c == u'\r' || c == u'\n' || c == QChar(0))
            return true;
    }
    return false;
}

// The lead byte fixes how many bytes follow and which range the first of them may have; any
// further ones must lie in 80 to BF. This rules out overlong forms, surrogates and values above
// U+10FFFF. Empty input is valid.
bool IsValidUtf8(const QByteArray& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int follow = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            follow = 1;
        } else if (c == 0xE0) {
            follow = 2;
            // A second byte below A0 would be an overlong form of a character below U+0800.
            low = 0xA0;
        } else if (c == 0xED) {
            follow = 2;
            high = 0x9F; // no encoded surrogates
        } else if (c >= 0xE1 && c <= 0xEF) {
            follow = 2;
        } else if (c == 0xF0) {
            follow = 3;
            low = 0x90;
        } else if (c >= 0xF1 && c <= 0xF3) {
            follow = 3;
        } else if (c == 0xF4) {
            follow = 3;
            high = 0x8F;
        } else {
            return false;
        }
        // A sequence cut off by the end of the data is invalid; testing this first also keeps the
        // reads below inside the buffer.
        if (n - i - 1 < follow)
            return false;
        if (p[i + 1] < low || p[i + 1] > high)
            return false;
        for (int k = 2; k <= follow; ++k) {
            if (p[i + k] < 0x80 || p[i + k] > 0xBF)
                return false;
        }
        i += follow + 1;
    }
    return true;
}

// Call it right after the failing system call, before a close or another call can change errno.
QString ErrnoText()
{
    return SystemErrorText(errno);
}

// A byte order mark decides first. Without one, bytes that form valid UTF-8 count as UTF-8, an
// empty file among them, and the rest is taken for the code page: the GBK bytes D6 D0 fail the
// UTF-8 test, since D6 needs a following byte from 80 to BF.
ProfileFile::Encoding DetectEncoding(const QByteArray& bytes)
{
    if (bytes.startsWith("\xFF\xFE"))
        return ProfileFile::Encoding::Utf16LeBom;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return ProfileFile::Encoding::Utf8Bom;
    if (IsValidUtf8(bytes))
        return ProfileFile::Encoding::Utf8;
    return ProfileFile::Encoding::CodePage;
}

QByteArray Utf16LeBytes(QStringView text)
{
    QByteArray bytes(text.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        qToLittleEndian<quint16>(text[i].unicode(), bytes.data() + 2 * i);
    return bytes;
}

// Written beside path and renamed over it, so that a reader sees the old
// file or the new one; a new job file gets the mode NewFileMode gives.
bool ReplaceFile(const QString& path, const QByteArray& bytes, QString* error)
{
    // A job file's first save holds jobs that exist nowhere else.
    AtomicFile file(path, AtomicFile::Durability::Always);
    if (file.Open(NewFileMode(file.TargetPath())) && file.Write(bytes) && file.Commit())
        return true;
    *error = QStringLiteral("Cannot write %1: %2").arg(file.TargetPath(), file.ErrorString());
    return false;
}

} // namespace

bool ProfileFile::Load(const QString& path, const QByteArray& codePage)
{
    Raw.clear();
    BomLength = 0;
    ContentEnd = 0;
    Enc = Encoding::Utf8;
    CodePage = codePage.isEmpty() ? QByteArray(DefaultCodePage) : codePage;
    // The cached decoder and encoder belong to the previous encoding; DecodeLine and EncodeLine
    // build new ones when first needed.
    CodePageCodec = {};
    Reset();
    Error.clear();
    LoadError.clear();
    LoadFailed = true;
    const bool loaded = LoadBytes(path);
    // Kept apart from Error, which Save overwrites, so that each refused save can quote why the
    // load failed.
    if (!loaded)
        LoadError = Error;
    LoadFailed = !loaded;
    if (loaded) {
        Parse();
    } else {
        Raw.clear();
        BomLength = 0;
    }
    return loaded;
}

// Reads the file into Raw and tells its encoding; false with Error set.
bool ProfileFile::LoadBytes(const QString& path)
{
    // The name is passed on as a C string, which ends at the first NUL, so a name holding one
    // would be checked only in part. Encoding must work as well as decoding, since SetString
    // encodes new lines.
    if (CodePage.contains('\0') || !QStringDecoder(CodePage.constData()).isValid()
        || !QStringEncoder(CodePage.constData()).isValid()) {
        Error = QStringLiteral("Unknown code page \"%1\"").arg(QString::fromLatin1(CodePage));
        return false;
    }
    if (path.isEmpty()) {
        Error = QStringLiteral("No file name given");
        return false;
    }

    // Opened without blocking and checked before reading, so that a FIFO or
    // a device in the file's place neither hangs nor feeds us forever.
    const QByteArray name = QFile::encodeName(path);
    int fd;
    do {
        fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // With ENOTDIR a part of the path is not a folder, so the file cannot exist either. Raw
        // stays empty and Enc stays Utf8 as Load set them, so a new file starts out as UTF-8.
        if (errno == ENOENT || errno == ENOTDIR)
            return true; // no file yet: an empty document
        Error = QStringLiteral("Cannot open %1: %2").arg(path, ErrnoText());
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        Error = QStringLiteral("Cannot examine %1: %2").arg(path, ErrnoText());
        ::close(fd);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        Error = S_ISDIR(info.st_mode) ? QStringLiteral("%1 is a folder").arg(path)
                                      : QStringLiteral("%1 is not a regular file").arg(path);
        ::close(fd);
        return false;
    }
    if (info.st_size > MaxFileSize) {
        Error = QStringLiteral("%1 is larger than %2 bytes").arg(path, QString::number(MaxFileSize));
        ::close(fd);
        return false;
    }

    // The file may grow while it is read; stop one byte past the limit.
    QByteArray bytes;
    // The spare byte lets the end of the file show without growing the buffer: for 100 bytes the
    // buffer has 101, a first read can fill 100 and the next one returns 0.
    bytes.resize(qsizetype(info.st_size) + 1);
    qsizetype filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            // A full buffer of MaxFileSize + 1 bytes already proves the file too large; the check
            // after the loop reports it.
            if (bytes.size() > MaxFileSize)
                break;
            bytes.resize(qMin<qsizetype>(bytes.size() * 2, MaxFileSize + 1));
        }
        const ssize_t got = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            Error = QStringLiteral("Cannot read %1: %2").arg(path, ErrnoText());
            ::close(fd);
            return false;
        }
        if (got == 0)
            break;
        filled += got;
    }
    ::close(fd);
    if (filled > MaxFileSize) {
        Error = QStringLiteral("%1 is larger than %2 bytes").arg(path, QString::number(MaxFileSize));
        return false;
    }
    bytes.truncate(filled);
    Raw = std::move(bytes);
    Enc = DetectEncoding(Raw);
    if (Enc == Encoding::Utf16LeBom)
        BomLength = 2;
    else if (Enc == Encoding::Utf8Bom)
        BomLength = 3;
    return true;
}

// Drops the index and the pending changes together, because both hold offsets into the same Raw.
// EndTail is the index of the last line added at the end of the content, or -1 while there is
// none.
void ProfileFile::Reset()
{
    LastLineEnded = true;
    Sections.clear();
    Replacements.clear();
    Insertions.clear();
    NewLines.clear();
    EndTail = -1;
}

// Goes through Raw line by line and keeps the first occurrence of each section and key. Comments,
// keys before any header and keys under a repeated section are not indexed, yet their bytes stay
// in Raw and so survive a save.
void ProfileFile::Parse()
{
    Reset();
    FileEol.clear();

    const bool wide = Enc == Encoding::Utf16LeBom;
    const qsizetype unit = wide ? 2 : 1;
    const char* data = Raw.constData();
    // An odd last byte of a UTF-16 file is no whole unit and stays outside the content: with 9
    // bytes in all, (9 - 2) % 2 is 1 and ContentEnd is 8. Compose copies that byte last, behind
    // any added lines.
    ContentEnd = Raw.size() - (wide ? (Raw.size() - BomLength) % 2 : 0);
    const qsizetype size = ContentEnd;

    auto unitAt = [&](qsizetype at) -> char16_t {
        if (wide)
            return qFromLittleEndian<quint16>(data + at);
        return char16_t(static_cast<unsigned char>(data[at]));
    };
    // Lines are split on the raw units: CR and LF never occur inside a
    // multi-byte sequence of UTF-8 or GBK, and UTF-16 is split on 16-bit units.
    auto decode = [&](qsizetype start, qsizetype length) -> QString {
        if (!wide)
            return DecodeLine(QByteArrayView(data + start, length));
        QString text;
        text.resize(length / 2);
        // Units are copied unchanged, so a lone surrogate stays in the text instead of turning
        // into a replacement character.
        for (qsizetype i = 0; i < length / 2; ++i)
            text[i] = QChar(qFromLittleEndian<quint16>(data + start + 2 * i));
        return text;
    };

    Section* current = nullptr;
    qsizetype pos = BomLength;
    while (pos < size) {
        qsizetype end = pos;
        qsizetype eol = 0;
        while (end + unit <= size) {
            const char16_t c = unitAt(end);
            if (c == u'\n') {
                eol = unit;
                break;
            }
            if (c == u'\r') {
                // CR LF counts as one line end, and a CR on its own ends a line too.
                eol = (end + 2 * unit <= size && unitAt(end + unit) == u'\n') ? 2 * unit : unit;
                break;
            }
            end += unit;
        }
        if (eol == 0)
            end = size; // a last line without line end
        const qsizetype next = end + eol;
        // The first line end found, in the file's own encoding, is used for every line Compose
        // adds; a file without one gets CR LF.
        if (FileEol.isEmpty() && eol > 0)
            FileEol = Raw.mid(end, eol);

        const QString text = decode(pos, end - pos);
        qsizetype first = 0;
        while (first < text.size() && IsBlank(text[first]))
            ++first;
        if (first < text.size() && text[first] != u';') {
            bool header = false;
            if (text[first] == u'[') {
                // The last bracket closes the name, so "[a]b]" is the section "a]b", and whatever
                // follows that bracket is ignored.
                const qsizetype close = text.lastIndexOf(u']');
                if (close > first) {
                    header = true;
                    const QString folded = FoldName(QStringView(text).sliced(first + 1, close - first - 1));
                    if (Sections.contains(folded)) {
                        current = nullptr; // a later duplicate: its keys are never read
                    } else {
                        current = &Sections[folded];
                        current->InsertAt = next;
                    }
                }
            }
            const qsizetype equals = header ? -1 : text.indexOf(u'=', first);
            if (equals >= 0 && current) {
                // Moves past every key line of the section, a repeated one included, so new keys
                // land right behind the last key and before any blank lines or comments that
                // follow it.
                current->InsertAt = next;
                const QString keyText = TrimBlanks(QStringView(text).sliced(first, equals - first));
                const QString folded = keyText.toCaseFolded();
                if (!current->Keys.contains(folded)) {
                    KeyEntry& entry = current->Keys[folded];
                    entry.Start = pos;
                    // The line end is left out, so a replaced line keeps the one it has.
                    entry.Length = end - pos;
                    entry.KeyText = keyText;
                    entry.Value = ReadValue(QStringView(text).sliced(equals + 1));
                }
            }
        }
        pos = next;
        // Only the last line can lack a line end; Compose must then write one before it adds lines
        // behind it.
        if (eol == 0)
            LastLineEnded = false;
    }
    if (FileEol.isEmpty())
        FileEol = EncodeLine(QStringLiteral("\r\n")).Bytes;
}

// One line of an 8-bit or UTF-8 file, decoded on its own as a load reads it.
QString ProfileFile::DecodeLine(QByteArrayView bytes) const
{
    std::optional<QStringDecoder>& decoder = CodePageCodec.Decoder;
    if (!decoder) {
        if (Enc == Encoding::CodePage)
            decoder.emplace(CodePage.constData());
        else
            decoder.emplace(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    }
    // The decoder is shared by all lines; without the reset, an incomplete sequence at the end of
    // one line could spill into the next.
    decoder->resetState();
    return decoder->decode(bytes);
}

// Pairs a line's text with its bytes in the file's encoding, and notes in Held whether those bytes
// decode to the same text. A line that is not held is still recorded, since Compose can write it
// from Text as UTF-16.
ProfileFile::EncodedLine ProfileFile::EncodeLine(const QString& text)
{
    EncodedLine line;
    line.Text = text;
    switch (Enc) {
    case Encoding::Utf8:
    case Encoding::Utf8Bom:
        line.Bytes = text.toUtf8();
        break;
    case Encoding::Utf16LeBom:
        line.Bytes = Utf16LeBytes(text);
        return line; // holds every text
    case Encoding::CodePage: {
        std::optional<QStringEncoder>& encoder = CodePageCodec.Encoder;
        if (!encoder)
            encoder.emplace(CodePage.constData());
        encoder->resetState();
        line.Bytes = encoder->encode(text);
        break;
    }
    }
    // Whatever the encoding could not hold (a lone surrogate, a character
    // outside the code page) comes back as something else.
    line.Held = DecodeLine(line.Bytes) == text;
    return line;
}

// The default is returned only when the section or key is missing; a key with an empty value gives
// an empty string.
QString ProfileFile::GetString(const QString& section, const QString& key, const QString& defaultValue) const
{
    const auto found = Sections.constFind(FoldName(section));
    if (found == Sections.constEnd())
        return defaultValue;
    const auto entry = found->Keys.constFind(FoldName(key));
    if (entry == found->Keys.constEnd())
        return defaultValue;
    return entry->Value;
}

bool ProfileFile::HasSection(const QString& section) const
{
    return Sections.contains(FoldName(section));
}

// What a save in the file's encoding would write for this key's line now, without its line end.
QByteArray ProfileFile::CurrentText(const KeyEntry& entry) const
{
    if (entry.NewLine >= 0)
        return NewLines[entry.NewLine].Line.Bytes;
    const auto replaced = Replacements.constFind(entry.Start);
    if (replaced != Replacements.constEnd())
        return replaced->Line.Bytes;
    return Raw.mid(entry.Start, entry.Length);
}

// Added lines form chains through their Next indexes into NewLines, and Insertions holds the head
// of the chain for each offset. Adding a and then b to a section with InsertAt 40 gives
// Insertions[40] = 0 and NewLines[0].Next = 1. NewLines only grows between resets, so the indexes
// stay valid.
int ProfileFile::InsertLine(Section& section, const EncodedLine& text)
{
    const int index = int(NewLines.size());
    NewLine line;
    line.Line = text;
    if (section.InsertAfter >= 0) {
        line.Next = NewLines[section.InsertAfter].Next;
        NewLines.append(line);
        NewLines[section.InsertAfter].Next = index;
        if (EndTail == section.InsertAfter)
            EndTail = index;
    } else {
        // First added line of a section from the file: it goes before any
        // line already added at this offset, which belongs to later sections.
        line.Next = Insertions.value(section.InsertAt, -1);
        NewLines.append(line);
        Insertions[section.InsertAt] = index;
        // If a new section [B] was added first and a key then goes to [A], whose last line ends
        // the file, that key becomes the head in front of [B] and EndTail stays where it is. It is
        // set here only when the end has no chain yet.
        if (section.InsertAt == ContentEnd && EndTail < 0)
            EndTail = index;
    }
    section.InsertAfter = index;
    return index;
}

// Puts a line behind everything already added at the end, so new sections appear in the order in
// which they were set.
int ProfileFile::AppendAtEnd(const EncodedLine& text)
{
    const int index = int(NewLines.size());
    NewLine line;
    line.Line = text;
    NewLines.append(line);
    if (EndTail >= 0) {
        NewLines[index].Next = NewLines[EndTail].Next;
        NewLines[EndTail].Next = index;
    } else {
        Insertions[ContentEnd] = index;
    }
    EndTail = index;
    return index;
}

bool ProfileFile::SetString(const QString& section, const QString& key, const QString& value)
{
    if (LoadFailed)
        return false;
    if (HoldsLineBreak(section) || HoldsLineBreak(key) || HoldsLineBreak(value))
        return false;
    const QString sectionName = TrimBlanks(section);
    const QString keyName = TrimBlanks(key);
    if (sectionName.contains(u']') || keyName.contains(u'='))
        return false;
    // Such a key line would read back as a comment or a section header.
    if (keyName.isEmpty() || keyName.front() == u';' || keyName.front() == u'[')
        return false;

    const QString written = WriteValue(value);
    const QString sectionKey = sectionName.toCaseFolded();
    const QString keyKey = keyName.toCaseFolded();

    auto found = Sections.find(sectionKey);
    if (found == Sections.end()) {
        Section& added = Sections[sectionKey];
        // The header has to be added first: its index in InsertAfter is the place InsertLine hangs
        // the key line behind.
        added.InsertAfter = AppendAtEnd(EncodeLine(u'[' + sectionName + u']'));
        KeyEntry& entry = added.Keys[keyKey];
        entry.KeyText = keyName;
        // Stores what a later load would read, including the cut at MaxValueLength, so GetString
        // gives the same before and after a save.
        entry.Value = ReadValue(written);
        entry.NewLine = InsertLine(added, EncodeLine(keyName + u'=' + written));
        return true;
    }

    auto existing = found->Keys.find(keyKey);
    if (existing == found->Keys.end()) {
        KeyEntry entry;
        entry.KeyText = keyName;
        entry.Value = ReadValue(written);
        entry.NewLine = InsertLine(*found, EncodeLine(keyName + u'=' + written));
        found->Keys.insert(keyKey, entry);
        return true;
    }

    KeyEntry& entry = *existing;
    // Setting the same value again keeps the line as the file has it, with its own spacing and
    // quotes.
    if (entry.Value == value)
        return true;
    const EncodedLine line = EncodeLine(entry.KeyText + u'=' + written);
    entry.Value = ReadValue(written);
    // Equal bytes alone are not enough: a character the encoding cannot hold may come out as a
    // substitute the line already contains, and that change must still be recorded so that Save
    // turns to UTF-16.
    if (line.Held && line.Bytes == CurrentText(entry))
        return true;
    if (entry.NewLine >= 0) {
        // An added line is changed in place, which keeps its position in the chain.
        NewLines[entry.NewLine].Line = line;
    } else if (line.Held && line.Bytes == QByteArrayView(Raw).sliced(entry.Start, entry.Length)) {
        Replacements.remove(entry.Start); // back to the line as the file has it
    } else {
        Replacements[entry.Start] = Replacement{entry.Length, line};
    }
    return true;
}

// The bytes of an 8-bit or UTF-8 piece of the file as UTF-16LE, each line
// decoded as a load decodes it, so that every value reads the same.
QByteArray ProfileFile::ToUtf16(QByteArrayView bytes) const
{
    QByteArray out;
    qsizetype start = 0;
    // Runs one step past the end so that a last piece without a line end is converted too. CR and
    // LF are copied one by one, and the empty piece between them adds nothing.
    for (qsizetype at = 0; at <= bytes.size(); ++at) {
        if (at < bytes.size() && bytes[at] != '\r' && bytes[at] != '\n')
            continue;
        out.append(Utf16LeBytes(DecodeLine(bytes.sliced(start, at - start))));
        if (at < bytes.size())
            out.append(Utf16LeBytes(QString(QChar(char16_t(bytes[at])))));
        start = at + 1;
    }
    return out;
}

// One pass over Raw, where pos is the first byte not yet copied and the change with the lower
// offset comes next, so both maps must run in ascending order. For "[s]", "a=1" with CR LF ends,
// setting a to 2 and adding b=3 gives a replacement at 5 of length 3 and an insertion at 10: bytes
// 0 to 5 are copied, a=2 is written, the line end at 8 to 10 is copied, then b=3 follows.
QByteArray ProfileFile::Compose(bool asUtf16) const
{
    const auto raw = [&](qsizetype from, qsizetype to) {
        const QByteArrayView piece = QByteArrayView(Raw).sliced(from, to - from);
        return asUtf16 ? ToUtf16(piece) : piece.toByteArray();
    };
    const auto line = [&](const EncodedLine& text) { return asUtf16 ? Utf16LeBytes(text.Text) : text.Bytes; };
    const QByteArray eol = asUtf16 ? ToUtf16(FileEol) : FileEol;

    QByteArray out;
    out.reserve(asUtf16 ? 2 * Raw.size() + 2 : Raw.size() + FileEol.size());
    qsizetype pos = 0;
    if (asUtf16) {
        out.append("\xFF\xFE");
        // The old mark is skipped, since FF FE takes its place; in the file's own encoding the
        // mark is copied as part of Raw.
        pos = BomLength;
    }
    auto insertion = Insertions.constBegin();
    auto replacement = Replacements.constBegin();
    for (;;) {
        const bool haveInsertion = insertion != Insertions.constEnd();
        const bool haveReplacement = replacement != Replacements.constEnd();
        if (!haveInsertion && !haveReplacement)
            break;
        // Lines added after a line come before a changed line that starts
        // where that line ends.
        if (haveInsertion && (!haveReplacement || insertion.key() <= replacement.key())) {
            out.append(raw(pos, insertion.key()));
            pos = insertion.key();
            // Closes an unfinished last line so that the added line does not run into it. An empty
            // file counts as ended and therefore gets no blank line at its start.
            if (pos == ContentEnd && !LastLineEnded)
                out.append(eol);
            for (int index = insertion.value(); index >= 0; index = NewLines[index].Next) {
                out.append(line(NewLines[index].Line));
                out.append(eol);
            }
            ++insertion;
        } else {
            out.append(raw(pos, replacement.key()));
            out.append(line(replacement->Line));
            pos = replacement.key() + replacement->Length;
            ++replacement;
        }
    }
    out.append(raw(pos, Raw.size()));
    return out;
}

// One line the encoding cannot hold is enough, because the whole file shares one encoding.
bool ProfileFile::MustBecomeUtf16() const
{
    if (Enc == Encoding::Utf16LeBom)
        return false;
    for (const NewLine& line : NewLines) {
        if (!line.Line.Held)
            return true;
    }
    for (const Replacement& replacement : Replacements) {
        if (!replacement.Line.Held)
            return true;
    }
    return false;
}

// Whether the next load takes the bytes for the encoding they were written
// in: GBK bytes can happen to form valid UTF-8, and would then read as other
// characters. Bytes that read the same either way (plain ASCII) are fine.
bool ProfileFile::ReadsBackAsWritten(const QByteArray& bytes) const
{
    const Encoding detected = DetectEncoding(bytes);
    if (detected == Enc)
        return true;
    // Bytes that happen to begin with a byte order mark, for example, would be read wrongly, so
    // Save composes them again as UTF-16.
    if (Enc != Encoding::CodePage || detected != Encoding::Utf8)
        return false;
    // If the last non-ASCII value of a GBK file is replaced by plain ASCII, the file is now
    // detected as UTF-8, but both decoders give the same text and it can stay as it is.
    return QString::fromUtf8(bytes) == QStringDecoder(CodePage.constData()).decode(bytes);
}

bool ProfileFile::Save(const QString& path)
{
    if (LoadFailed) {
        Error = QStringLiteral("Not saved, since the file could not be read: %1").arg(LoadError);
        return false;
    }
    // Without pending changes nothing is written, whatever path names.
    if (!IsModified())
        return true;

    bool asUtf16 = MustBecomeUtf16();
    QByteArray bytes = Compose(asUtf16);
    if (!asUtf16 && !ReadsBackAsWritten(bytes)) {
        asUtf16 = true;
        bytes = Compose(true);
    }
    // On failure Raw and the pending changes are still in place, so the save can be tried again.
    if (!ReplaceFile(path, bytes, &Error))
        return false;
    // The saved bytes are the new original: later saves start from them.
    Raw = std::move(bytes);
    if (asUtf16) {
        Enc = Encoding::Utf16LeBom;
        BomLength = 2;
        CodePageCodec = {};
    }
    // The old offsets do not fit the new Raw. Parse builds the index anew and its Reset empties
    // the pending changes, so IsModified is false from here on.
    Parse();
    Error.clear();
    return true;
}

bool ProfileFile::IsModified() const
{
    // Insertions needs no test of its own, since each entry leads to a line in NewLines.
    return !Replacements.isEmpty() || !NewLines.isEmpty();
}

ProfileFile::Encoding ProfileFile::FileEncoding() const
{
    return Enc;
}

QString ProfileFile::ErrorString() const
{
    return Error;
}
