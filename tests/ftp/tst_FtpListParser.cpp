/*
 * Tests FtpListParser on listing data files and on hand-made lines, through ParseLine for one
 * line, ParseReply for a whole reply, and Feed followed by Finish for a reply in pieces. Rows of
 * the data files become Fields maps, ExpectedEntry builds the record a map describes, and
 * SameEntry compares it with the parsed one. Damaged lines have no known answer, so
 * InvariantBreach checks them for soundness alone. CasesNow supplies the "now" for the parser and
 * for the expected years alike, so both have to use it together. The data comes from the directory
 * in TARNWELL_LISTINGS_DIR, which initTestCase checks before the other tests.
 */
#include "ftp/FtpListParser.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTest>

// QTest::addColumn and QFETCH handle their values as meta types, and the "expected" column of the
// hand-made lines holds whole records.
Q_DECLARE_METATYPE(FtpFindRecord)

namespace {

using Fields = QHash<QByteArray, QByteArray>;

// Rows that show a time of day get their year from this "now": mid-June, so
// the listed months fall on both sides of it.
QDateTime CasesNow()
{
    // Fixed, so that results don't depend on the day of the run. Hand-made lines rely on it too:
    // "Jan 01 12:00" is expected in 2024 and "Dec 31 24:00" on 1 January 2024, so another date
    // here can change what they should give.
    return QDateTime(QDate(2024, 6, 15), QTime(10, 30), Qt::LocalTime);
}

QString ListingsDir()
{
    // An unset variable gives an empty string, and the data paths then start at the root;
    // initTestCase stops the run when no data is found there.
    return qEnvironmentVariable("TARNWELL_LISTINGS_DIR");
}

// The data files escape \t \r \n \\ and raw bytes as \xHH.
QByteArray Unescape(const QByteArray& text)
{
    QByteArray bytes;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A backslash at the very end has no code after it and is kept as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            bytes.append(text[i]);
            continue;
        }
        const char code = text[++i];
        if (code == 't') {
            bytes.append('\t');
        } else if (code == 'r') {
            bytes.append('\r');
        } else if (code == 'n') {
            // i stands on the "x" here, so i + 2 is the second hex digit: "\x41" gives the single
            // byte 0x41. An "x" with fewer than two characters behind it goes to the last branch
            // instead.
            bytes.append('\n');
        } else if (code == 'x' && i + 2 < text.size()) {
            bytes.append(char(text.mid(i + 1, 2).toInt(nullptr, 16)));
            i += 2;
        } else {
            // Turns a doubled backslash into one, and passes other characters on without the
            // backslash before them.
            bytes.append(code);
        }
    }
    return bytes;
}

// The rows of a tab-separated data file without its "#" comments, the column
// names first. Empty when the file cannot be read.
QList<QList<QByteArray>> ReadTable(const QString& path)
{
    QFile file(path);
    // A missing file looks like a table without rows; initTestCase and the reply test turn that
    // into a failure by asking for a header and at least one row.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QList<QByteArray>> rows;
    // Cells stay escaped until Named decodes them. Decoding before the split would let a \n or \t
    // inside a value break its row apart.
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.isEmpty() && !line.startsWith('#'))
            rows.append(line.split('\t'));
    }
    return rows;
}

// A row as a map from column name to its unescaped text.
Fields Named(const QList<QByteArray>& names, const QList<QByteArray>& row)
{
    Fields fields;
    // row.value() gives an empty array past the end of the row, so a row may leave out its last
    // columns. Cells beyond the last column name are dropped.
    for (qsizetype i = 0; i < names.size(); ++i)
        fields.insert(names[i], Unescape(row.value(i)));
    return fields;
}

// The ls convention written out again: the most recent year, starting at now's,
// that puts the date no more than one day after now.
int RecentYear(const QDateTime& now, int month, int day, int hour, int minute)
{
    // Taking now's date and time as UTC keeps this plain wall-clock arithmetic, in which a day has
    // 24 hours even when daylight saving changes.
    const QDateTime limit = QDateTime(now.date(), now.time(), Qt::UTC).addDays(1);
    // Twelve years are enough for 29 February, since leap years lie at most eight years apart, as
    // 2096 and 2104 do. The search starts at now's own year, which suits a now in mid-June; near
    // the end of December a date up to a day ahead could belong to the next year.
    for (int year = now.date().year(); year > now.date().year() - 12; --year) {
        // With now at 15 June 2024 10:30 the limit is 16 June 10:30, so "Jun 16 10:30" gets 2024
        // and "Jun 16 10:31" gets 2023. isValid passes over common years for 29 February, and the
        // time is added as seconds because QTime has no 24:00.
        if (QDate::isValid(year, month, day)
            && QDateTime(QDate(year, month, day), QTime(0, 0), Qt::UTC).addSecs(hour * 3600 + minute * 60) <= limit)
            return year;
    }
    // Reached for a day that no year has, such as 31 April.
    return 0;
}

// SameEntry compares the day of the week as well, and no caller sets it, so it has to come out of
// this conversion. UTC keeps the hour and minute as given, where local time could shift one that
// falls into a daylight saving gap.
CalendarTime Time(int year, int month, int day, int hour = 0, int minute = 0)
{
    return CalendarTime::FromDateTime(QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::UTC));
}

// Kinds other than "dir" and "link" leave both flags false, which stands for a file. A size of -1
// means that the listing gives none. The raw name is not filled in here; ExpectedEntry adds it for
// rows of the data files.
FtpFindRecord Entry(const QByteArray& kind, const QString& name, qint64 size, const CalendarTime& time, const QString& target = {})
{
    FtpFindRecord record;
    record.Name = name;
    record.IsDirectory = kind == "dir";
    record.IsLink = kind == "link";
    record.LinkTarget = target;
    record.Size = size;
    record.LastWrite = time;
    return record;
}

// The record a data row describes: empty size means none, empty year means a
// time of day, and [sec=S.mmm] in the notes gives seconds.
FtpFindRecord ExpectedEntry(const Fields& fields, const QDateTime& now)
{
    const int month = fields.value("month").toInt();
    const int day = fields.value("day").toInt();
    const int hour = fields.value("hour").toInt();
    const int minute = fields.value("minute").toInt();
    const QByteArray yearText = fields.value("year");
    const int year = yearText.isEmpty() ? RecentYear(now, month, day, hour, minute) : yearText.toInt();
    const QByteArray sizeText = fields.value("size");
    const QString notes = QString::fromUtf8(fields.value("notes"));
    QString target = QString::fromUtf8(fields.value("target"));
    // A [target=...] tag wins over the target column. The capture ends at the first "]", so a
    // target with that character in it can't be given this way.
    if (const QRegularExpressionMatch tag = QRegularExpression(QStringLiteral("\\[target=([^\\]]*)\\]")).match(notes); tag.hasMatch())
        target = tag.captured(1);
    const QByteArray name = fields.value("name");
    QStringDecoder utf8(QStringDecoder::Utf8);
    FtpFindRecord record = Entry(fields.value("kind"), utf8(name),
        sizeText.isEmpty() ? -1 : sizeText.toLongLong(), Time(year, month, day, hour, minute), target);
    // A name that is no UTF-8 is spelt escaped; the escape's own cases are the decoder's.
    record.RawName = name;
    // By now the decoder has run, because its result was turned into a QString for the call to
    // Entry. Asked before that, hasError() would have nothing to report.
    record.NameEscaped = utf8.hasError();
    // The fraction has to have three digits since it is taken as milliseconds: [sec=5.250] gives 5
    // seconds and 250 milliseconds. Without a fraction the second capture is empty, which toInt
    // reads as 0.
    if (const QRegularExpressionMatch tag = QRegularExpression(QStringLiteral("\\[sec=(\\d+)(?:\\.(\\d{3}))?\\]")).match(notes); tag.hasMatch()) {
        record.LastWrite.Second = tag.captured(1).toInt();
        record.LastWrite.Millisecond = tag.captured(2).toInt();
    }
    return record;
}

// Shows what SameEntry compares except NameEscaped and RawName, so two records can read the same
// here and still differ when the expected name is an escaped one.
QString Describe(const FtpFindRecord& record)
{
    const CalendarTime& t = record.LastWrite;
    return QStringLiteral("[%1%2 \"%3\" -> \"%4\" size %5 %6-%7-%8 %9:%10:%11.%12 dow %13]")
        .arg(record.IsDirectory ? QStringLiteral("dir") : QStringLiteral("file"), record.IsLink ? QStringLiteral(" link") : QString(),
            record.Name, record.LinkTarget)
        .arg(record.Size)
        .arg(t.Year).arg(t.Month).arg(t.Day).arg(t.Hour).arg(t.Minute).arg(t.Second).arg(t.Millisecond).arg(t.DayOfWeek);
}

// QVERIFY2 can evaluate its message even when the check passes, so an absent record needs a
// description too.
QString Describe(const std::optional<FtpFindRecord>& record)
{
    return record ? Describe(*record) : QStringLiteral("nothing");
}

// The view points into name and is valid just as long as that string lives and stays unchanged;
// SameEntry uses it within one comparison.
QStringView WithoutLeadingSpaces(const QString& name)
{
    qsizetype start = 0;
    while (start < name.size() && name[start] == u' ')
        ++start;
    return QStringView(name).sliced(start);
}

// The second value serves the loose rows of casesParseAsTheListingSays; other callers compare
// exactly.
enum class NameMatch { Exact, IgnoringLeadingSpaces };

bool SameEntry(const FtpFindRecord& actual, const FtpFindRecord& expected, NameMatch nameMatch = NameMatch::Exact)
{
    const CalendarTime& a = actual.LastWrite;
    const CalendarTime& e = expected.LastWrite;
    const bool sameText = nameMatch == NameMatch::Exact ? actual.Name == expected.Name
                                                        : WithoutLeadingSpaces(actual.Name) == WithoutLeadingSpaces(expected.Name);
    // For an expected name that is no UTF-8, ExpectedEntry has just the decoder's text and not the
    // parser's escaped spelling, so the raw bytes are compared, and spaces at the front count.
    // Hand-made expectations spell the escape out, as in "x%D6", and leave the flag alone, so for
    // them the text decides.
    const bool sameName = expected.NameEscaped ? actual.NameEscaped && actual.RawName == expected.RawName
                                               : sameText;
    return sameName && actual.IsDirectory == expected.IsDirectory && actual.IsLink == expected.IsLink
        && actual.LinkTarget == expected.LinkTarget && actual.Size == expected.Size && a.Year == e.Year
        && a.Month == e.Month && a.Day == e.Day && a.DayOfWeek == e.DayOfWeek && a.Hour == e.Hour
        && a.Minute == e.Minute && a.Second == e.Second && a.Millisecond == e.Millisecond;
}

// What every record must hold whatever the line was; empty when it does.
QString InvariantBreach(const FtpFindRecord& record)
{
    const auto holdsLineBreakOrNul = [](const QString& text) {
        return text.contains(u'\r') || text.contains(u'\n') || text.contains(QChar(0));
    };
    const CalendarTime& t = record.LastWrite;
    if (record.Name.isEmpty())
        return QStringLiteral("empty name");
    // Damage puts these bytes into lines on purpose. A record that carried one would show that the
    // parser had read past the end of a line or accepted a NUL.
    if (holdsLineBreakOrNul(record.Name) || holdsLineBreakOrNul(record.LinkTarget))
        return QStringLiteral("CR, LF or NUL in a name");
    // Qt numbers the days from Monday as 1 to Sunday as 7, and CalendarTime has Sunday as 0. The
    // remainder changes Sunday alone: Saturday 15 June 2024 stays 6, and Sunday the 16th goes from
    // 7 to 0.
    if (!t.IsValid() || t.DayOfWeek != QDate(t.Year, t.Month, t.Day).dayOfWeek() % 7)
        return QStringLiteral("invalid or inconsistent date");
    // -1 is the mark for "no size". A lower value is what an overflow would leave:
    // 9223372036854775808, one of Damage's numbers, would wrap to the lowest qint64.
    if (record.Size < -1)
        return QStringLiteral("size below -1");
    if (record.IsLink && record.IsDirectory)
        return QStringLiteral("a link marked as a directory");
    // The reverse is allowed: a link may come without a target.
    if (!record.IsLink && !record.LinkTarget.isEmpty())
        return QStringLiteral("a link target on a non-link");
    return {};
}

QByteArray Printable(const QByteArray& line)
{
    // Keeps failure messages short, as the damage test also sends lines of a megabyte.
    const QByteArray shown = line.size() > 200 ? line.left(200) + "..." : line;
    QByteArray text;
    for (const char c : shown) {
        // char can be signed, so without the cast bytes from 0x80 up would count as negative.
        // Padding to two digits writes a line feed as \x0a and not as \xa.
        if (uchar(c) < 0x20 || uchar(c) >= 0x7f)
            text += "\\x" + QByteArray::number(uchar(c), 16).rightJustified(2, '0');
        else
            text += c;
    }
    return text;
}

// Gives an empty string for a line that yields nothing as well as for a sound record, and
// otherwise says what is broken and in which line. The caller owns the parser, so one can be used
// for many lines in a row.
QString CheckedLine(FtpListParser& parser, const QByteArray& line)
{
    const std::optional<FtpFindRecord> record = parser.ParseLine(line);
    if (!record)
        return {};
    const QString breach = InvariantBreach(*record);
    if (breach.isEmpty())
        return {};
    return breach + QStringLiteral(" in ") + Describe(*record) + QStringLiteral(" from ") + QString::fromLatin1(Printable(line));
}

// A few random changes of the kinds that corrupt listings: bytes flipped,
// inserted or lost, spaces doubled or dropped, digits changed or grown huge,
// line breaks and NULs in the middle.
void Damage(QByteArray& line, QRandomGenerator& random)
{
    // bounded() leaves its upper end out, so the + 1 allows an insertion behind the last byte. The
    // size is read at each call because every step may change the line.
    const auto anywhere = [&] { return qsizetype(random.bounded(int(line.size()) + 1)); };
    const auto positionsOf = [&](auto test) {
        QList<qsizetype> found;
        for (qsizetype i = 0; i < line.size(); ++i) {
            if (test(line[i]))
                found.append(i);
        }
        return found;
    };
    const auto isSpace = [](char c) { return c == ' '; };
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    // Needs at least one position, since there is nothing to draw from an empty list; the callers
    // test for that first.
    const auto pick = [&](const QList<qsizetype>& positions) { return positions[random.bounded(int(positions.size()))]; };
    // Values around the limits of integer types: the largest qint64 and the number after it, 2 to
    // the power of 64, 2 to the power of 32, and a plain 1 behind a long run of zeros, which is
    // long without being large.
    static const QByteArray HugeNumbers[] = {"99999999999999999999", "9223372036854775808", "18446744073709551616",
        "9223372036854775807", "00000000000000000000000000000001", "4294967296"};
    // Single characters and not a string literal, so that std::size counts the NUL at the front
    // and no terminator at the end.
    static const char Separators[] = {'\0', '\r', '\n', '\t', ' ', ',', ':', '-'};

    // One to four changes, each made to the result of the one before. Adding, dropping or
    // reordering draws changes the damage that a given seed produces.
    for (int steps = 1 + random.bounded(4); steps > 0; --steps) {
        switch (random.bounded(8)) {
        case 0:
            // The line may be empty from the start or have lost its last byte in an earlier step,
            // and then there is no byte to change.
            if (!line.isEmpty())
                line[random.bounded(int(line.size()))] = char(random.bounded(256));
            break;
        case 1:
            line.insert(anywhere(), char(random.bounded(256)));
            break;
        case 2:
            if (!line.isEmpty())
                line.remove(random.bounded(int(line.size())), 1);
            break;
        case 3:
            if (const QList<qsizetype> spaces = positionsOf(isSpace); !spaces.isEmpty())
                line.insert(pick(spaces), QByteArray(1 + random.bounded(3), ' '));
            break;
        case 4:
            if (const QList<qsizetype> spaces = positionsOf(isSpace); !spaces.isEmpty())
                line.remove(pick(spaces), 1);
            break;
        case 5:
            if (const QList<qsizetype> digits = positionsOf(isDigit); !digits.isEmpty())
                line[pick(digits)] = char('0' + random.bounded(10));
            break;
        case 6:
            if (const QList<qsizetype> digits = positionsOf(isDigit); !digits.isEmpty()) {
                // Grows the picked digit to its whole run, so that a number is replaced and not
                // just lengthened. If the pick is the second digit of "2021", begin moves back by
                // one and end forward to just behind the last digit.
                qsizetype begin = pick(digits);
                qsizetype end = begin;
                while (begin > 0 && isDigit(line[begin - 1]))
                    --begin;
                while (end < line.size() && isDigit(line[end]))
                    ++end;
                line.replace(begin, end - begin, HugeNumbers[random.bounded(int(std::size(HugeNumbers)))]);
            }
            break;
        default:
            line.insert(anywhere(), Separators[random.bounded(int(std::size(Separators)))]);
            break;
        }
    }
}

} // namespace

// QtTest runs a test once for each row that the slot of the same name with "_data" adds, so such a
// pair has to be renamed together. initTestCase runs once before them, and a failure there keeps
// the others from running.
class FtpListParserTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void casesParseAsTheListingSays_data();
    void casesParseAsTheListingSays();
    void repliesGiveTheirEntriesInOrder_data();
    void repliesGiveTheirEntriesInOrder();
    void damagedLinesAreSkippedOrParsedSoundly_data();
    void damagedLinesAreSkippedOrParsedSoundly();
    void handMadeLinesParseAsListed_data();
    void handMadeLinesParseAsListed();
    void unreadableLinesYieldNothing_data();
    void unreadableLinesYieldNothing();
    void timeOfDayTakesTheMostRecentYearAtMostADayAhead_data();
    void timeOfDayTakesTheMostRecentYearAtMostADayAhead();
    void timeOfDayWithoutNowYieldsNothingButYearsStillParse();
    void replySplitsAtEveryKindOfLineEnd_data();
    void replySplitsAtEveryKindOfLineEnd();
    void overlongLineIsRefusedWhateverThePieces_data();
    void overlongLineIsRefusedWhateverThePieces();
};

namespace {

// The pattern leaves out the ".expected.tsv" tables that lie beside the replies, and sorting by
// name gives the test rows a fixed order.
QStringList ReplyNames()
{
    return QDir(ListingsDir() + QStringLiteral("/replies")).entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name);
}

// Rows of cases.tsv as test rows: id, line and the fields.
void AddCaseRows()
{
    // Columns are declared before the first row, and each row must stream its values in the same
    // order and with the same types.
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<Fields>("fields");
    const QList<QList<QByteArray>> table = ReadTable(ListingsDir() + QStringLiteral("/cases.tsv"));
    // Row 0 holds the column names. With an empty table the loop doesn't run, so first() is not
    // called on it.
    for (qsizetype i = 1; i < table.size(); ++i) {
        const Fields fields = Named(table.first(), table[i]);
        // The id becomes the row's tag, from which the damage test derives its random seed.
        QTest::newRow(fields.value("id").constData()) << fields.value("line") << fields;
    }
}

} // namespace

// Without the listing data the test fails here, before any data-driven test
// could pass on an empty table.
void FtpListParserTest::initTestCase()
{
    const QString message = QStringLiteral("no listing data in \"%1\" (TARNWELL_LISTINGS_DIR)").arg(ListingsDir());
    if (ReadTable(ListingsDir() + QStringLiteral("/cases.tsv")).size() < 2 || ReplyNames().isEmpty())
        QFAIL(qPrintable(message));
}

void FtpListParserTest::casesParseAsTheListingSays_data()
{
    AddCaseRows();
}

// Unix and DOS rows must give exactly the listed entry (or nothing for "skip").
// Other formats need not be read, but what is read must be right. Rows whose
// notes say clients disagree are loose: nothing, or the listed entry with the
// name compared without leading spaces, the one point where such rows differ
// from what the layout gives (c0106 says "10 years and under" where the same
// IIS columns in c0239 give " dir2").
void FtpListParserTest::casesParseAsTheListingSays()
{
    QFETCH(QByteArray, line);
    QFETCH(Fields, fields);
    const QByteArray format = fields.value("format");
    const QByteArray notes = fields.value("notes");
    const bool loose = notes.contains("[disagree]") || notes.contains("[ambiguous]") || notes.contains("[uncertain]");
    const bool required = (format.startsWith("unix") || format == "dos-iis") && !loose;

    FtpListParser parser("UTF-8", CasesNow());
    const std::optional<FtpFindRecord> record = parser.ParseLine(line);
    // Rows of kind "skip" must yield nothing even when they are loose or in a format that need not
    // be read. They describe no entry, so the test ends before one is built.
    if (fields.value("kind") == "skip") {
        QVERIFY2(!record, qPrintable(QStringLiteral("expected nothing, got ") + Describe(record)));
        return;
    }
    const FtpFindRecord expected = ExpectedEntry(fields, CasesNow());
    if (!record) {
        QVERIFY2(!required, qPrintable(QStringLiteral("nothing parsed, expected ") + Describe(expected)));
        return;
    }
    // Comes before the comparison so that an unsound record is reported as such and not as a mere
    // difference.
    QVERIFY2(InvariantBreach(*record).isEmpty(), qPrintable(InvariantBreach(*record)));
    QVERIFY2(SameEntry(*record, expected, loose ? NameMatch::IgnoringLeadingSpaces : NameMatch::Exact),
        qPrintable(Describe(*record) + QStringLiteral("\n   expected ") + Describe(expected)));
}

void FtpListParserTest::repliesGiveTheirEntriesInOrder_data()
{
    QTest::addColumn<QString>("reply");
    // Dropping the four characters of ".txt" leaves the base name, to which the test adds the
    // ending of the reply and that of its table.
    for (const QString& reply : ReplyNames())
        QTest::newRow(qPrintable(reply)) << reply.chopped(4);
}

void FtpListParserTest::repliesGiveTheirEntriesInOrder()
{
    QFETCH(QString, reply);
    const QString base = ListingsDir() + QStringLiteral("/replies/") + reply;
    QFile text(base + QStringLiteral(".txt"));
    QVERIFY2(text.open(QIODevice::ReadOnly), qPrintable(text.fileName()));
    const QList<QList<QByteArray>> table = ReadTable(base + QStringLiteral(".expected.tsv"));
    // A missing table fails here with its file name, and not further down as a difference in
    // counts.
    QVERIFY2(table.size() > 1, qPrintable(base + QStringLiteral(".expected.tsv")));

    QList<FtpFindRecord> expected;
    for (qsizetype i = 1; i < table.size(); ++i) {
        const Fields fields = Named(table.first(), table[i]);
        // "skip" rows stand for lines that yield nothing ("total 20").
        if (fields.value("kind") == "skip")
            continue;
        FtpFindRecord entry = ExpectedEntry(fields, CasesNow());
        // The DOS reply's expected directory names keep the nine spaces that
        // pad "<DIR>" out to the IIS name column ("<DIR>          ." lists ".");
        // cases c0056, c0058 and c0060 give the same lines' names without them.
        if (reply == QLatin1String("curl-fully-simulated-dos") && entry.IsDirectory && entry.Name.startsWith(QLatin1String("         ")))
            entry.Name.remove(0, 9);
        expected.append(entry);
    }

    FtpListParser parser("UTF-8", CasesNow());
    const QList<FtpFindRecord> records = parser.ParseReply(text.readAll());
    // Entries are compared before the counts, because the first pair that differs shows where a
    // line was lost or added. qMin keeps the index inside both lists.
    for (qsizetype i = 0; i < qMin(records.size(), expected.size()); ++i) {
        QVERIFY2(SameEntry(records[i], expected[i]),
            qPrintable(QStringLiteral("entry %1: ").arg(i) + Describe(records[i]) + QStringLiteral("\n   expected ") + Describe(expected[i])));
    }
    QCOMPARE(records.size(), expected.size());
}

void FtpListParserTest::damagedLinesAreSkippedOrParsedSoundly_data()
{
    AddCaseRows();
}

// Runs under ASan and UBSan: a damaged line may yield nothing or a record,
// and any record must still be sound.
void FtpListParserTest::damagedLinesAreSkippedOrParsedSoundly()
{
    QFETCH(QByteArray, line);
    // The same damage can mean different things in the two code pages: in GBK a lead byte takes
    // the next byte into its character, and that may be an ASCII letter.
    FtpListParser utf8("UTF-8", CasesNow());
    FtpListParser gbk("GBK", CasesNow());
    // The tag gives each row its own damage. qHash gets no seed here, so Qt's random per-process
    // hash seed plays no part and a failing row can be run again with the same bytes.
    QRandomGenerator random(quint32(0x7a12'0000u + qHash(QByteArray(QTest::currentDataTag()))));

    QList<QByteArray> damaged;
    // All beginnings of the line, from the empty one to the full one, so that there is a cut
    // inside each column and between them.
    for (qsizetype length = 0; length <= line.size(); ++length)
        damaged.append(line.first(length));
    for (int round = 0; round < 300; ++round) {
        // Starts from the undamaged line in each round; otherwise the changes would pile up until
        // hardly any line looked like an entry.
        QByteArray copy = line;
        Damage(copy, random);
        damaged.append(copy);
    }
    QByteArray reply;
    static const char* const LineEnds[] = {"\r\n", "\n", "\r"};
    for (const QByteArray& bytes : std::as_const(damaged)) {
        for (FtpListParser* parser : {&utf8, &gbk}) {
            const QString breach = CheckedLine(*parser, bytes);
            QVERIFY2(breach.isEmpty(), qPrintable(breach));
        }
        // The same lines are also joined into one reply with mixed line ends, to pass through the
        // line splitting that ParseLine alone doesn't reach.
        reply += bytes + LineEnds[random.bounded(3)];
    }
    const QList<FtpFindRecord> records = utf8.ParseReply(reply);
    // Each piece was given a line end, and an entry takes up a line of its own, so there can't be
    // more records than CR and LF bytes. The bound is generous, since CR LF counts twice.
    QVERIFY(records.size() <= reply.count('\n') + reply.count('\r'));
    for (const FtpFindRecord& record : records)
        QVERIFY2(InvariantBreach(record).isEmpty(), qPrintable(InvariantBreach(record) + Describe(record)));

    // Lines of a megabyte: a long name, a wide gap between columns, a long number.
    const QByteArray megabyte(1 << 20, ' ');
    // Without a space indexOf gives -1, which becomes 0, the front of the line. Without a digit
    // the search below stops at the end and gives the line's size. Both are valid places to
    // insert.
    const qsizetype firstSpace = qMax(line.indexOf(' '), 0);
    const qsizetype firstDigit = std::find_if(line.cbegin(), line.cend(), [](char c) { return c >= '0' && c <= '9'; }) - line.cbegin();
    for (const QByteArray& bytes : {QByteArray(line + QByteArray(1 << 20, 'n')), QByteArray(line).insert(firstSpace, megabyte),
             QByteArray(line).insert(firstDigit, QByteArray(1 << 20, '9'))}) {
        const QString breach = CheckedLine(utf8, bytes);
        QVERIFY2(breach.isEmpty(), qPrintable(breach));
    }
}

void FtpListParserTest::handMadeLinesParseAsListed_data()
{
    QTest::addColumn<QByteArray>("codePage");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<FtpFindRecord>("expected");

    // A \x escape takes in all hex digits that follow it, so the character after one matters: the
    // dot ends "\xfb" here. A name going on with a letter from a to f would need the literal split
    // in two.
    const QByteArray gbkName = "\xd6\xd0\xce\xc4\xc3\xfb.txt"; // 中文名.txt
    const QString chineseName = QStringLiteral(u"中文名.txt");

    // More than 32 bits can hold: cut to 32 bits the size would come out as 705032704.
    QTest::newRow("unix 5,000,000,000 bytes") << QByteArray("UTF-8")
        << QByteArray("-rw-r--r--   1 user     group    5000000000 Jan 01 12:00 big.iso")
        << Entry("file", QStringLiteral("big.iso"), 5000000000, Time(2024, 1, 1, 12, 0));
    // The largest qint64. The number after it is among the lines that must yield nothing.
    QTest::newRow("unix largest 64-bit size") << QByteArray("UTF-8")
        << QByteArray("-rw-r--r--   1 user     group    9223372036854775807 Mar  3  2021 huge")
        << Entry("file", QStringLiteral("huge"), std::numeric_limits<qint64>::max(), Time(2021, 3, 3));
    // The date is month first, so 01-02-24 is 2 January 2024, and 03:04PM is 15:04. The commas are
    // dropped from the size.
    QTest::newRow("dos 5,000,000,000 bytes with separators") << QByteArray("UTF-8")
        << QByteArray("01-02-24  03:04PM      5,000,000,000 big.iso")
        << Entry("file", QStringLiteral("big.iso"), 5000000000, Time(2024, 1, 2, 15, 4));
    QTest::newRow("unix GBK name") << QByteArray("GBK")
        << QByteArray("-rw-r--r--   1 user     group          10 Mar  2  2020 " + gbkName)
        << Entry("file", chineseName, 10, Time(2020, 3, 2));
    QTest::newRow("dos GBK name") << QByteArray("GBK")
        << QByteArray("03-02-20  09:15AM       <DIR>          \xce\xc4\xbc\xfe\xbc\xd0") // 文件夹
        << Entry("dir", QStringLiteral(u"文件夹"), -1, Time(2020, 3, 2, 9, 15));
    QTest::newRow("GBK link with spaces on both sides") << QByteArray("GBK")
        << QByteArray("lrwxrwxrwx   1 user     group          12 Mar  2  2020 \xd0\xc2 " + gbkName + " -> \xc4\xbf\xb1\xea/" + gbkName)
        << Entry("link", QStringLiteral(u"新 中文名.txt"), 12, Time(2020, 3, 2), QStringLiteral(u"目标/中文名.txt"));
    // 0xD6 opens a GBK character of two bytes and the second is missing, so the name can't be
    // decoded and the byte is spelt as %D6.
    QTest::newRow("GBK name cut inside a character") << QByteArray("GBK")
        << QByteArray("-rw-r--r--   1 user     group          10 Mar  2  2020 x\xd6")
        << Entry("file", QStringLiteral("x%D6"), 10, Time(2020, 3, 2));
    QTest::newRow("UTF-8 name cut inside a character") << QByteArray("UTF-8")
        << QByteArray("-rw-r--r--   1 user     group          10 Mar  2  2020 x\xe4")
        << Entry("file", QStringLiteral("x%E4"), 10, Time(2020, 3, 2));
    // One character in GBK but no valid UTF-8: 0xD6 calls for a following byte from 0x80 to 0xBF,
    // and 0xD0 is outside that range. Both bytes are escaped while the readable rest stays as it
    // is.
    QTest::newRow("GBK bytes read as UTF-8") << QByteArray("UTF-8")
        << QByteArray("-rw-r--r--   1 user     group          10 Mar  2  2020 \xd6\xd0.txt")
        << Entry("file", QStringLiteral("%D6%D0.txt"), 10, Time(2020, 3, 2));
    // The second byte of a Shift_JIS character can be an ASCII letter: 0x8E and "O" together make
    // the first character of this name, so that "O" must not turn up as a letter.
    QTest::newRow("Shift_JIS name") << QByteArray("Shift_JIS")
        << QByteArray("07-17-13  01:49PM                    7 \x8eO\x8c\xda\x82\xcc\x97\xe7.txt")
        << Entry("file", QStringLiteral(u"三顧の礼.txt"), 7, Time(2013, 7, 17, 13, 49));
    // A code page name that isn't known must not cost the entry. The line also has single spaces
    // between its columns, so columns can't be found by fixed positions.
    QTest::newRow("unknown code page reads UTF-8") << QByteArray("no-such-code-page")
        << QByteArray("-rw-rw-r-- 1 user www-data 8192 Nov 5 2018 \xd1\x84\xd0\xbe\xd0\xbe.txt")
        << Entry("file", QStringLiteral(u"фоо.txt"), 8192, Time(2018, 11, 5));
    // The double space belongs to the name and must survive, although runs of spaces between the
    // columns are just padding.
    QTest::newRow("link name and target with spaces") << QByteArray("UTF-8")
        << QByteArray("lrwxrwxrwx   1 user     group          20 Mar  3  2021 my link  name -> ../target dir/file")
        << Entry("link", QStringLiteral("my link  name"), 20, Time(2021, 3, 3), QStringLiteral("../target dir/file"));
    QTest::newRow("link splits at the first arrow") << QByteArray("UTF-8")
        << QByteArray("lrwxrwxrwx   1 user     group           4 Mar  3  2021 a -> b -> c")
        << Entry("link", QStringLiteral("a"), 4, Time(2021, 3, 3), QStringLiteral("b -> c"));
    // The arrow separates name and target in lines whose mode starts with "l". This mode starts
    // with "-", so the arrow is part of the name.
    QTest::newRow("file keeps an arrow in its name") << QByteArray("UTF-8")
        << QByteArray("-rw-r--r--   1 user     group           4 Mar  3  2021 a -> b")
        << Entry("file", QStringLiteral("a -> b"), 4, Time(2021, 3, 3));
    // A device shows its major and minor numbers, here 8 and 0, where other entries have their
    // size. The result is -1 for "none" and not 0.
    QTest::newRow("block device has no size") << QByteArray("UTF-8")
        << QByteArray("brw-rw----   1 root     disk       8,   0 Mar  3  2021 sda")
        << Entry("file", QStringLiteral("sda"), -1, Time(2021, 3, 3));
    QTest::newRow("named pipe is a file") << QByteArray("UTF-8")
        << QByteArray("prw-r--r--   1 user     group           0 Mar  3  2021 fifo")
        << Entry("file", QStringLiteral("fifo"), 0, Time(2021, 3, 3));
    QTest::newRow("socket is a file") << QByteArray("UTF-8")
        << QByteArray("srwxrwxrwx   1 user     group           0 Mar  3  2021 sock")
        << Entry("file", QStringLiteral("sock"), 0, Time(2021, 3, 3));
    QTest::newRow("macOS @ after the mode") << QByteArray("UTF-8")
        << QByteArray("-rw-r--r--@  1 user     staff         100 Mar  3  2021 mac.txt")
        << Entry("file", QStringLiteral("mac.txt"), 100, Time(2021, 3, 3));
    QTest::newRow("SELinux . after the mode") << QByteArray("UTF-8")
        << QByteArray("drwxr-xr-x.  2 root     root         4096 Mar  3  2021 selinux")
        << Entry("dir", QStringLiteral("selinux"), 4096, Time(2021, 3, 3));
    QTest::newRow("upper-case month") << QByteArray("UTF-8")
        << QByteArray("-rw-r--r--   1 user     group           1 MAR  3  2021 upper")
        << Entry("file", QStringLiteral("upper"), 1, Time(2021, 3, 3));
    QTest::newRow("dot directory") << QByteArray("UTF-8")
        << QByteArray("drwxr-xr-x   2 user     group        4096 Mar  3  2021 .")
        << Entry("dir", QStringLiteral("."), 4096, Time(2021, 3, 3));
    // 31 December 2024 lies beyond the limit of a day after CasesNow, so the year is 2023; 24:00
    // then carries the time over to 1 January 2024.
    QTest::newRow("24:00 on New Year's Eve is New Year") << QByteArray("UTF-8")
        << QByteArray("-rw-r--r--   1 user     group           1 Dec 31 24:00 midnight")
        << Entry("file", QStringLiteral("midnight"), 1, Time(2024, 1, 1, 0, 0));
    // On the 12-hour clock 12 counts as 0 before the half of the day is added: 12:00AM is 0 + 0
    // hours, and 12:59pm in the next row is 0 + 12 hours and 59 minutes.
    QTest::newRow("dos 12:00AM is midnight") << QByteArray("UTF-8")
        << QByteArray("02-29-24  12:00AM                    1 leap")
        << Entry("file", QStringLiteral("leap"), 1, Time(2024, 2, 29, 0, 0));
    QTest::newRow("dos 12:59PM is noon") << QByteArray("UTF-8")
        << QByteArray("02-29-24  12:59pm                    1 noon")
        << Entry("file", QStringLiteral("noon"), 1, Time(2024, 2, 29, 12, 59));
    // This row and the next stand on the two sides of the point where two-digit years change
    // century.
    QTest::newRow("dos year 69 is 2069") << QByteArray("UTF-8")
        << QByteArray("12-31-69  11:59PM                    1 late")
        << Entry("file", QStringLiteral("late"), 1, Time(2069, 12, 31, 23, 59));
    QTest::newRow("dos year 70 is 1970") << QByteArray("UTF-8")
        << QByteArray("01-01-70  12:00AM                    1 early")
        << Entry("file", QStringLiteral("early"), 1, Time(1970, 1, 1, 0, 0));
    // Trimming the line before reading it would lose these spaces, and a request for the shortened
    // name would miss the file.
    QTest::newRow("dos name keeps trailing spaces") << QByteArray("UTF-8")
        << QByteArray("01-01-20  10:00AM                    1 trail  ")
        << Entry("file", QStringLiteral("trail  "), 1, Time(2020, 1, 1, 10, 0));
}

void FtpListParserTest::handMadeLinesParseAsListed()
{
    QFETCH(QByteArray, codePage);
    QFETCH(QByteArray, line);
    QFETCH(FtpFindRecord, expected);
    FtpListParser parser(codePage, CasesNow());
    const std::optional<FtpFindRecord> record = parser.ParseLine(line);
    QVERIFY2(record, qPrintable(QStringLiteral("nothing parsed, expected ") + Describe(expected)));
    QVERIFY2(SameEntry(*record, expected), qPrintable(Describe(*record) + QStringLiteral("\n   expected ") + Describe(expected)));
    // The name's bytes stand at the end of the line, the link's target after them.
    const QByteArray listed = record->RawLinkTarget.isEmpty() ? record->RawName : record->RawName + " -> " + record->RawLinkTarget;
    // The raw bytes are compared because the line holds what the server sent; text decoded from
    // GBK or an escaped name would not be found in it.
    QVERIFY2(!record->RawName.isEmpty() && line.endsWith(listed), line.constData());
}

void FtpListParserTest::unreadableLinesYieldNothing_data()
{
    QTest::addColumn<QByteArray>("line");
    // Readable as it stands; the rows made from it each spoil one thing, so that nothing else can
    // be the reason for a refusal.
    const QByteArray good = "-rw-r--r--   1 user     group          10 Mar  2  2020 name";
    QTest::newRow("NUL inside the name") << QByteArray(good).insert(good.size() - 2, '\0');
    // Position 20 lies in the padding between "user" and "group", so the bytes of the columns
    // themselves stay intact in this row and the next two.
    QTest::newRow("NUL in the columns") << QByteArray(good).insert(20, '\0');
    QTest::newRow("CR inside") << QByteArray(good).insert(20, '\r');
    QTest::newRow("LF inside") << QByteArray(good).insert(20, '\n');
    QTest::newRow("size beyond 64 bits") << QByteArray("-rw-r--r--   1 user     group    9223372036854775808 Mar  2  2020 name");
    QTest::newRow("dos size beyond 64 bits") << QByteArray("01-01-20  10:00AM   9,223,372,036,854,775,808 name");
    // Behind the first comma each group needs exactly three digits. This size breaks the rule in
    // the middle, the next two rows break it in the last group, and the one after them has no
    // group behind its comma.
    QTest::newRow("dos misplaced separators") << QByteArray("01-01-20  10:00AM            12,34,567 name");
    QTest::newRow("dos short last group") << QByteArray("01-01-20  10:00AM                 1,23 name");
    QTest::newRow("dos long last group") << QByteArray("01-01-20  10:00AM               1,2345 name");
    QTest::newRow("dos separator at the end") << QByteArray("01-01-20  10:00AM                 123, name");
    QTest::newRow("no name after the year") << QByteArray("-rw-r--r--   1 user     group          10 Mar  2  2020");
    QTest::newRow("no name after the year's space") << QByteArray("-rw-r--r--   1 user     group          10 Mar  2  2020 ");
    // 2023 has no such day, and the line is refused rather than moved on to 1 March.
    QTest::newRow("29 February of a common year") << QByteArray("-rw-r--r--   1 user     group          10 Feb 29  2023 name");
    QTest::newRow("31 April") << QByteArray("-rw-r--r--   1 user     group          10 Apr 31 10:00 name");
    // 24:00 is read as the midnight that ends the day, but no minute may follow it.
    QTest::newRow("24:01") << QByteArray("-rw-r--r--   1 user     group          10 Apr  4 24:01 name");
    QTest::newRow("minute 60") << QByteArray("-rw-r--r--   1 user     group          10 Apr  4 10:60 name");
    QTest::newRow("no owner before the size") << QByteArray("-rw-r--r--   10 Mar  2  2020 name");
    QTest::newRow("size column missing") << QByteArray("-rw-r--r--   1 user     group  Mar  2  2020 name");
    // Commas are read in DOS sizes, but not in Unix ones.
    QTest::newRow("size not a number") << QByteArray("-rw-r--r--   1 user     group      1,234 Mar  2  2020 name");
    // The mode has ten characters, or eleven with a mark such as the "@" and "." of the hand-made
    // lines. This one has seven, and the next has twelve.
    QTest::newRow("mode too short") << QByteArray("-rw-r--   1 user     group          10 Mar  2  2020 name");
    QTest::newRow("mode too long") << QByteArray("-rw-r--r--rw   1 user     group          10 Mar  2  2020 name");
    QTest::newRow("year 0000") << QByteArray("-rw-r--r--   1 user     group          10 Mar  2  0000 name");
    QTest::newRow("link without a name") << QByteArray("lrwxrwxrwx   1 user     group          10 Mar  2  2020  -> target");
    // With AM or PM the hour runs from 1 to 12, so neither 00 here nor 13 in the next row is a
    // time.
    QTest::newRow("dos 00:30AM") << QByteArray("01-01-20  00:30AM                    1 name");
    QTest::newRow("dos 13:00PM") << QByteArray("01-01-20  13:00PM                    1 name");
    QTest::newRow("dos hour 24 minute 30") << QByteArray("01-01-20  24:30                    1 name");
    QTest::newRow("dos 3-digit year") << QByteArray("01-01-120  10:00AM                    1 name");
    QTest::newRow("dos bad year digits") << QByteArray("01-01-x9  10:00AM                    1 name");
    QTest::newRow("dos day 0") << QByteArray("01-00-20  10:00AM                    1 name");
    QTest::newRow("dos no name") << QByteArray("01-01-20  10:00AM                    1   ");
    // <DIR> is accepted in this place, but another word in angle brackets doesn't pass for a file.
    QTest::newRow("dos unknown kind") << QByteArray("01-01-20  10:00AM       <FILE>          name");
}

void FtpListParserTest::unreadableLinesYieldNothing()
{
    QFETCH(QByteArray, line);
    FtpListParser parser("UTF-8", CasesNow());
    const std::optional<FtpFindRecord> record = parser.ParseLine(line);
    QVERIFY2(!record, qPrintable(Describe(record)));
}

void FtpListParserTest::timeOfDayTakesTheMostRecentYearAtMostADayAhead_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QByteArray>("date"); // the month, day and time columns
    QTest::addColumn<QDate>("expected");

    const auto at = [](int year, int month, int day, int hour, int minute) {
        return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::LocalTime);
    };
    // For the first five rows the limit is 11 March 2025 12:00, a day after now, with that minute
    // itself still included.
    QTest::newRow("earlier today") << at(2025, 3, 10, 12, 0) << QByteArray("Mar 10 11:00") << QDate(2025, 3, 10);
    QTest::newRow("earlier this year") << at(2025, 3, 10, 12, 0) << QByteArray("Jan 25 14:30") << QDate(2025, 1, 25);
    QTest::newRow("later this month is last year") << at(2025, 3, 10, 12, 0) << QByteArray("Mar 25 14:30") << QDate(2024, 3, 25);
    QTest::newRow("exactly a day ahead is this year") << at(2025, 3, 10, 12, 0) << QByteArray("Mar 11 12:00") << QDate(2025, 3, 11);
    QTest::newRow("a minute more than a day ahead is last year") << at(2025, 3, 10, 12, 0) << QByteArray("Mar 11 12:01") << QDate(2024, 3, 11);
    QTest::newRow("New Year's Eve seen just after New Year") << at(2025, 1, 1, 0, 30) << QByteArray("Dec 31 23:59") << QDate(2024, 12, 31);
    QTest::newRow("New Year's morning seen just after New Year") << at(2025, 1, 1, 0, 30) << QByteArray("Jan  1 09:00") << QDate(2025, 1, 1);
    QTest::newRow("2 January within a day of New Year") << at(2025, 1, 1, 0, 30) << QByteArray("Jan  2 00:30") << QDate(2025, 1, 2);
    QTest::newRow("2 January past a day of New Year") << at(2025, 1, 1, 0, 30) << QByteArray("Jan  2 00:31") << QDate(2024, 1, 2);
    // The limit is 1 January 2025 23:00, so the year after now's has to be tried as well; a search
    // from now's own year downwards would answer 2024.
    QTest::newRow("New Year's Day seen on New Year's Eve") << at(2024, 12, 31, 23, 0) << QByteArray("Jan  1 10:00") << QDate(2025, 1, 1);
    QTest::newRow("2 January seen on New Year's Eve") << at(2024, 12, 31, 23, 0) << QByteArray("Jan  2 10:00") << QDate(2024, 1, 2);
    QTest::newRow("29 Feb seen after it in a leap year") << at(2024, 3, 1, 12, 0) << QByteArray("Feb 29 10:00") << QDate(2024, 2, 29);
    QTest::newRow("29 Feb seen in the next year") << at(2025, 3, 1, 12, 0) << QByteArray("Feb 29 10:00") << QDate(2024, 2, 29);
    QTest::newRow("29 Feb within a day ahead") << at(2024, 2, 28, 12, 0) << QByteArray("Feb 29 11:00") << QDate(2024, 2, 29);
    // In 2024 this time would be 25 hours ahead, one hour past the limit, so the answer is the
    // leap year before.
    QTest::newRow("29 Feb more than a day ahead") << at(2024, 2, 28, 9, 0) << QByteArray("Feb 29 10:00") << QDate(2020, 2, 29);
    QTest::newRow("29 Feb seen in a common year before") << at(2023, 6, 1, 12, 0) << QByteArray("Feb 29 10:00") << QDate(2020, 2, 29);
    // Again 25 hours ahead. 2100 can be divided by 100 but not by 400 and is no leap year, so the
    // date last existed eight years earlier.
    QTest::newRow("29 Feb across 2100, no leap year") << at(2104, 2, 28, 9, 0) << QByteArray("Feb 29 10:00") << QDate(2096, 2, 29);
    // The expected day is the one after the roll-over, not the ninth that the line shows.
    QTest::newRow("24:00 rolls into the next day") << at(2025, 3, 10, 12, 0) << QByteArray("Mar  9 24:00") << QDate(2025, 3, 10);
}

void FtpListParserTest::timeOfDayTakesTheMostRecentYearAtMostADayAhead()
{
    QFETCH(QDateTime, now);
    QFETCH(QByteArray, date);
    QFETCH(QDate, expected);
    FtpListParser parser("UTF-8", now);
    const std::optional<FtpFindRecord> record = parser.ParseLine(QByteArray("-rw-r--r--   1 user     group          10 " + date + " name"));
    QVERIFY(record);
    QCOMPARE(QDate(record->LastWrite.Year, record->LastWrite.Month, record->LastWrite.Day), expected);
    QCOMPARE(record->LastWrite.DayOfWeek, expected.dayOfWeek() % 7);
}

void FtpListParserTest::timeOfDayWithoutNowYieldsNothingButYearsStillParse()
{
    // An invalid "now" gives nothing to derive a year from, so a line with a time of day is
    // refused instead of getting a made-up year. Lines that bring their own year don't need it.
    FtpListParser parser("UTF-8", QDateTime());
    QVERIFY(!parser.ParseLine("-rw-r--r--   1 user     group          10 Mar  2 10:00 name"));
    QVERIFY(parser.ParseLine("-rw-r--r--   1 user     group          10 Mar  2  2020 name"));
    QVERIFY(parser.ParseLine("03-02-20  09:15AM                   10 name"));
}

void FtpListParserTest::replySplitsAtEveryKindOfLineEnd_data()
{
    QTest::addColumn<QByteArray>("separator");
    QTest::newRow("CR LF") << QByteArray("\r\n");
    QTest::newRow("LF") << QByteArray("\n");
    QTest::newRow("lone CR") << QByteArray("\r");
    QTest::newRow("LF LF (blank lines)") << QByteArray("\n\n");
    // The line between the two line ends holds just spaces and must count as blank, not as an
    // entry.
    QTest::newRow("CR LF with a blank line") << QByteArray("\r\n   \r\n");
}

void FtpListParserTest::replySplitsAtEveryKindOfLineEnd()
{
    QFETCH(QByteArray, separator);
    // Five lines for three entries: the total and the garbage must be passed over without ending
    // the reply. Unix and DOS lines are mixed, so the format is not settled by the first entry.
    const QList<QByteArray> lines = {
        "total 3",
        "drwxr-xr-x   2 user     group        4096 Mar  2  2020 first dir",
        "garbage that is no entry",
        "-rw-r--r--   1 user     group          10 Mar  2 10:00 second",
        "01-01-20  10:00AM                    7 third",
    };
    FtpListParser parser("UTF-8", CasesNow());
    // The last line has no line end at all.
    const QList<FtpFindRecord> records = parser.ParseReply(lines.join(separator));
    QCOMPARE(records.size(), 3);
    QCOMPARE(records[0].Name, QStringLiteral("first dir"));
    QVERIFY(records[0].IsDirectory);
    QCOMPARE(records[1].Name, QStringLiteral("second"));
    QCOMPARE(records[1].Size, qint64(10));
    QCOMPARE(records[2].Name, QStringLiteral("third"));
    QCOMPARE(records[2].Size, qint64(7));

    // A line end after the last line must not add an entry. The same parser is used again, so
    // nothing of the first reply may be left over in it.
    const QList<FtpFindRecord> ended = parser.ParseReply(QByteArray(lines.join(separator) + separator));
    QCOMPARE(ended.size(), 3);
    QCOMPARE(ended[2].Name, QStringLiteral("third"));

    // Fed as it might arrive, a line end split between pieces included.
    const QByteArray reply = lines.join(separator);
    // In pieces of one byte each CR LF is split, and at the CR the parser can't know yet whether
    // an LF will follow. Pieces of 64 bytes can hold the end of one line and the start of the
    // next.
    for (const qsizetype pieceSize : {1, 2, 5, 64}) {
        FtpListParser fed("UTF-8", CasesNow());
        QList<FtpFindRecord> pieces;
        for (qsizetype at = 0; at < reply.size(); at += pieceSize)
            QVERIFY(fed.Feed(QByteArrayView(reply).sliced(at, qMin(pieceSize, reply.size() - at)), &pieces));
        // The reply ends without a line end, so Feed can't tell that the last line is complete;
        // Finish has to deliver "third".
        fed.Finish(&pieces);
        // Equal sizes are checked first, as the loop below uses the same index in both lists.
        QCOMPARE(pieces.size(), records.size());
        for (qsizetype i = 0; i < records.size(); ++i) {
            QCOMPARE(pieces[i].Name, records[i].Name);
            QCOMPARE(pieces[i].Size, records[i].Size);
        }
    }
}

namespace {

// A file entry up to its name.
const QByteArray EntryBeforeName = "-rw-r--r--   1 user     group          10 Mar  2 10:00 ";

} // namespace

void FtpListParserTest::overlongLineIsRefusedWhateverThePieces_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("accepted");
    const QByteArray& entry = EntryBeforeName;
    // Fills the name up until the line has exactly MaxLineLength bytes. The first row shows that
    // the CR LF behind it doesn't count towards the limit.
    const QByteArray longest = entry + QByteArray(FtpListParser::MaxLineLength - entry.size(), 'n');
    QTest::newRow("longest line, ended") << QByteArray(longest + "\r\nnext\r\n") << true;
    QTest::newRow("longest line, unended") << longest << true;
    QTest::newRow("one byte more, ended") << QByteArray(longest + "n\r\n") << false;
    QTest::newRow("one byte more, unended") << QByteArray(longest + 'n') << false;
    // The good entry in front doesn't save the reply. The long line never ends, so the parser has
    // to refuse it while it grows and can't wait for its end.
    QTest::newRow("after a good line") << QByteArray(entry + "a\n" + QByteArray(4 * FtpListParser::MaxLineLength, 'x')) << false;
}

void FtpListParserTest::overlongLineIsRefusedWhateverThePieces()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, accepted);
    // The whole reply at once, small pieces and large ones: where the reply is cut must not decide
    // whether a line is too long.
    for (const qsizetype pieceSize : {reply.size(), qsizetype(1000), qsizetype(65536)}) {
        FtpListParser parser("UTF-8", CasesNow());
        QList<FtpFindRecord> records;
        bool fed = true;
        // Stops at the first refusal, so no more bytes are fed to a parser that has given up on
        // the reply.
        for (qsizetype at = 0; at < reply.size() && fed; at += pieceSize)
            fed = parser.Feed(QByteArrayView(reply).sliced(at, qMin(pieceSize, reply.size() - at)), &records);
        // Checked before Finish, so even a line without an end has to be refused by Feed itself.
        QCOMPARE(fed, accepted);
        parser.Finish(&records);
        // The name must have the full remaining length, which shows that no byte was lost or cut
        // off where pieces meet. In the refused rows, calling Finish is all that is asked.
        if (accepted)
            QCOMPARE(records.first().Name, QString(FtpListParser::MaxLineLength - EntryBeforeName.size(), u'n'));
    }
}

QTEST_GUILESS_MAIN(FtpListParserTest)
#include "tst_FtpListParser.moc"
