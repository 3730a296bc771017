#include "ftp/FtpListParser.h"

#include "ftp/ListedYear.h"

#include <QDate>
#include <QTime>

#include <array>
#include <limits>

namespace {


bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

qsizetype SkipBlanks(QByteArrayView text, qsizetype pos)
{
    while (pos < text.size() && IsBlank(text[pos]))
        ++pos;
    return pos;
}

// The next run of non-blank bytes from pos, which moves past it; empty at the end.
QByteArrayView NextToken(QByteArrayView text, qsizetype& pos)
{
    const qsizetype begin = SkipBlanks(text, pos);
    qsizetype end = begin;
    while (end < text.size() && !IsBlank(text[end]))
        ++end;
    pos = end;
    return text.sliced(begin, end - begin);
}

qsizetype EndOf(QByteArrayView line, QByteArrayView token)
{
    return token.data() - line.data() + token.size();
}

bool AllDigits(QByteArrayView token)
{
    if (token.isEmpty())
        return false;
    for (const char c : token) {
        if (!IsDigit(c))
            return false;
    }
    return true;
}

bool AddDigit(qint64& value, char digit)
{
    const int add = digit - '0';
    if (value > (std::numeric_limits<qint64>::max() - add) / 10)
        return false;
    value = value * 10 + add;
    return true;
}

// A whole decimal number; -1 when the token is not one or does not fit 64 bits.
qint64 ReadNumber(QByteArrayView token)
{
    if (!AllDigits(token))
        return -1;
    qint64 value = 0;
    for (const char c : token) {
        if (!AddDigit(value, c))
            return -1;
    }
    return value;
}

// Short fields (day, hour, year) as int; -1 when not digits or too long.
int ReadField(QByteArrayView token, qsizetype maxDigits)
{
    return token.size() <= maxDigits ? int(ReadNumber(token)) : -1;
}

// "1234" or, as some DOS servers print it, "1,234,567"; -1 otherwise.
qint64 ReadGroupedNumber(QByteArrayView token)
{
    if (!token.contains(','))
        return ReadNumber(token);
    qint64 value = 0;
    qsizetype groupDigits = 0;
    bool firstGroup = true;
    for (const char c : token) {
        if (c == ',') {
            if (groupDigits == 0 || (!firstGroup && groupDigits != 3))
                return -1;
            firstGroup = false;
            groupDigits = 0;
        } else if (!IsDigit(c) || (firstGroup && groupDigits == 3) || !AddDigit(value, c)) {
            return -1;
        } else {
            ++groupDigits;
        }
    }
    return groupDigits == 3 ? value : -1;
}

// 1 to 12 for an English month abbreviation in any letter case, else 0.
int MonthFromName(QByteArrayView token)
{
    static constexpr char Names[] = "janfebmaraprmayjunjulaugsepoctnovdec";
    if (token.size() != 3)
        return 0;
    char lower[3];
    for (int i = 0; i < 3; ++i) {
        const char c = token[i];
        lower[i] = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    for (int month = 0; month < 12; ++month) {
        const char* name = Names + 3 * month;
        if (lower[0] == name[0] && lower[1] == name[1] && lower[2] == name[2])
            return month + 1;
    }
    return 0;
}

// Splits "H:MM" or "HH:MM" at the front of a token; the rest (such as "PM")
// goes to tail. Range checks are the caller's.
bool ReadClock(QByteArrayView token, int& hour, int& minute, QByteArrayView& tail)
{
    const qsizetype colon = token.indexOf(':');
    if (colon < 1 || colon > 2 || token.size() < colon + 3)
        return false;
    hour = ReadField(token.first(colon), 2);
    minute = ReadField(token.sliced(colon + 1, 2), 2);
    tail = token.sliced(colon + 3);
    return hour >= 0 && minute >= 0;
}

bool IsDayShape(QByteArrayView token)
{
    return token.size() <= 2 && AllDigits(token);
}

bool IsYearShape(QByteArrayView token)
{
    return token.size() == 4 && AllDigits(token);
}

bool IsClockShape(QByteArrayView token)
{
    int hour = 0;
    int minute = 0;
    QByteArrayView tail;
    return ReadClock(token, hour, minute, tail) && tail.isEmpty();
}

// The month of a "Mon D" or "D Mon" pair followed by a year or a time of day,
// with the day's token; 0 when the three tokens are no date.
int DateShape(QByteArrayView first, QByteArrayView second, QByteArrayView third, QByteArrayView& day)
{
    if (!IsYearShape(third) && !IsClockShape(third))
        return 0;
    if (const int month = MonthFromName(first); month != 0 && IsDayShape(second)) {
        day = second;
        return month;
    }
    if (const int month = MonthFromName(second); month != 0 && IsDayShape(first)) {
        day = first;
        return month;
    }
    return 0;
}

bool IsPermission(char c)
{
    switch (c) {
    case '-': case 'r': case 'w': case 'x': case 's': case 'S': case 't': case 'T': case 'l': case 'L':
        return true;
    default:
        return false;
    }
}

// The type letter of an "ls -l" mode such as "drwxr-xr-x", "-rw-r--r--+" or
// "drwxr-x---+1464" (a link count run into the ACL mark); 0 when it is none.
char ModeType(QByteArrayView token)
{
    if (token.isEmpty())
        return 0;
    switch (token[0]) {
    case '-': case 'f': case 'd': case 'l': case 'b': case 'c': case 'p': case 's':
        break;
    default:
        return 0;
    }
    qsizetype pos = 1;
    while (pos < token.size() && IsPermission(token[pos]))
        ++pos;
    // Some servers drop one permission letter; fewer is no mode.
    if (pos < 9 || pos > 10)
        return 0;
    if (pos < token.size() && (token[pos] == '+' || token[pos] == '@' || token[pos] == '.'))
        ++pos;
    while (pos < token.size() && IsDigit(token[pos]))
        ++pos;
    return pos == token.size() ? token[0] : 0;
}

bool IsMajorNumber(QByteArrayView token)
{
    return token.size() > 1 && token.back() == ',' && AllDigits(token.chopped(1));
}

bool IsDeviceNumbers(QByteArrayView token)
{
    const qsizetype comma = token.indexOf(',');
    return comma > 0 && AllDigits(token.first(comma)) && AllDigits(token.sliced(comma + 1));
}

// The size column of an "ls -l" line. Some servers run a long group name into
// the size ("longgroup123456"); the digits after the last letter are the size then.
std::optional<qint64> UnixSize(QByteArrayView token)
{
    qsizetype digitsAt = token.size();
    while (digitsAt > 0 && IsDigit(token[digitsAt - 1]))
        --digitsAt;
    if (digitsAt == token.size() || (digitsAt > 0 && !IsLetter(token[digitsAt - 1])))
        return std::nullopt;
    const qint64 size = ReadNumber(token.sliced(digitsAt));
    if (size < 0)
        return std::nullopt;
    return size;
}

// Calendar fields of a listed date and time; "24:00" is the next day's midnight.
std::optional<CalendarTime> MakeTime(int year, int month, int day, int hour, int minute)
{
    if (!QDate::isValid(year, month, day) || minute < 0 || minute > 59 || hour < 0 || hour > 24
        || (hour == 24 && minute != 0))
        return std::nullopt;
    QDate date(year, month, day);
    if (hour == 24) {
        date = date.addDays(1);
        date.getDate(&year, &month, &day);
        hour = 0;
    }
    CalendarTime time;
    time.Year = year;
    time.Month = month;
    time.DayOfWeek = date.dayOfWeek() % 7;
    time.Day = day;
    time.Hour = hour;
    time.Minute = minute;
    return time;
}

// The first CR or LF at or after from (a lone CR ends a line too, and CR LF
// leaves an empty line behind); the size when there is none.
qsizetype LineEnd(QByteArrayView text, qsizetype from)
{
    while (from < text.size() && text[from] != '\n' && text[from] != '\r')
        ++from;
    return from;
}

bool IsMeridiem(QByteArrayView token, char& letter)
{
    if (token.size() != 2 || (token[1] != 'M' && token[1] != 'm'))
        return false;
    letter = char(token[0] | 0x20);
    return letter == 'a' || letter == 'p';
}

} // namespace

FtpListParser::FtpListParser(const QByteArray& codePage, const QDateTime& now)
    : Names(codePage)
    , Now(now)
{
}

std::optional<FtpFindRecord> FtpListParser::ParseLine(QByteArrayView line)
{
    // Line ends cannot be part of a name.
    if (line.contains('\r') || line.contains('\n'))
        return std::nullopt;
    return ParseUnbrokenLine(line);
}

QList<FtpFindRecord> FtpListParser::ParseReply(QByteArrayView reply)
{
    QList<FtpFindRecord> records;
    for (qsizetype begin = 0; begin < reply.size();) {
        const qsizetype end = LineEnd(reply, begin);
        Take(reply.sliced(begin, end - begin), &records);
        begin = end + 1;
    }
    return records;
}

bool FtpListParser::Feed(QByteArrayView piece, QList<FtpFindRecord>* records)
{
    // A lone CR inside a line ends a line too: ParseReply splits there.
    return Lines.Feed(piece, [&](QByteArrayView line) { records->append(ParseReply(line)); });
}

void FtpListParser::Finish(QList<FtpFindRecord>* records)
{
    Lines.Finish([&](QByteArrayView line) { records->append(ParseReply(line)); });
}

void FtpListParser::Take(QByteArrayView line, QList<FtpFindRecord>* records)
{
    if (std::optional<FtpFindRecord> record = ParseUnbrokenLine(line))
        records->append(std::move(*record));
}

std::optional<FtpFindRecord> FtpListParser::ParseUnbrokenLine(QByteArrayView line)
{
    // A NUL would cut a name short on its way to the file system.
    if (line.contains('\0'))
        return std::nullopt;
    line = line.sliced(SkipBlanks(line, 0));
    if (line.isEmpty())
        return std::nullopt;
    return IsDigit(line[0]) ? ParseDosLine(line) : ParseUnixLine(line);
}

std::optional<FtpFindRecord> FtpListParser::ParseUnixLine(QByteArrayView line)
{
    qsizetype pos = 0;
    const char type = ModeType(NextToken(line, pos));
    if (type == 0)
        return std::nullopt;

    // The date is the first "Mon D" or "D Mon" pair followed by a year or a
    // time; the owner and group columns before it may hold spaces, so the
    // columns are found from the date, not counted from the mode.
    std::array<QByteArrayView, 5> recent; // token k sits at recent[k % 5]
    const auto at = [&recent](qsizetype index) { return recent[index % recent.size()]; };
    qsizetype k = 0;
    int month = 0;
    QByteArrayView dayToken;
    while (month == 0) {
        const QByteArrayView token = NextToken(line, pos);
        if (token.isEmpty())
            return std::nullopt;
        recent[++k % recent.size()] = token;
        if (k >= 3)
            month = DateShape(at(k - 2), at(k - 1), token, dayToken);
    }
    // Token 0 is the mode; the size needs at least an owner column before it.
    const qsizetype sizeIndex = k - 3;
    if (sizeIndex < 2)
        return std::nullopt;

    FtpFindRecord record;
    record.IsDirectory = type == 'd';
    record.IsLink = type == 'l';
    const QByteArrayView sizeToken = at(sizeIndex);
    const bool device = type == 'b' || type == 'c';
    // A device lists "major, minor" or "major,minor" where others list a size.
    if (device && (IsDeviceNumbers(sizeToken) || (AllDigits(sizeToken) && sizeIndex > 2 && IsMajorNumber(at(sizeIndex - 1))))) {
        record.Size = -1;
    } else if (const std::optional<qint64> size = UnixSize(sizeToken)) {
        record.Size = *size;
    } else {
        return std::nullopt;
    }

    const QByteArrayView stamp = at(k);
    const int day = ReadField(dayToken, 2);
    std::optional<CalendarTime> time;
    qsizetype nameAt = EndOf(line, stamp) + 1;
    if (IsYearShape(stamp)) {
        time = MakeTime(ReadField(stamp, 4), month, day, 0, 0);
        record.HasListedYear = true;
        // AIX prints the year left-aligned, "Apr  1 2008 ": one space before
        // it, and its padding after it ahead of the separator.
        const QByteArrayView before = at(k - 1);
        if (stamp.data() - (before.data() + before.size()) == 1 && nameAt < line.size() && line[nameAt] == ' ')
            ++nameAt;
    } else {
        int hour = 0;
        int minute = 0;
        QByteArrayView tail;
        ReadClock(stamp, hour, minute, tail);
        time = InRecentYear(month, day, hour, minute);
    }
    if (!time || nameAt >= line.size())
        return std::nullopt;
    record.LastWrite = *time;
    if (!TakeName(record, line.sliced(nameAt)))
        return std::nullopt;
    return record;
}

std::optional<FtpFindRecord> FtpListParser::ParseDosLine(QByteArrayView line)
{
    qsizetype pos = 0;
    const QByteArrayView date = NextToken(line, pos);
    const qsizetype firstDash = date.indexOf('-');
    const qsizetype secondDash = date.indexOf('-', firstDash + 1);
    if (firstDash < 0 || secondDash < 0)
        return std::nullopt;
    const int month = ReadField(date.first(firstDash), 2);
    const int day = ReadField(date.sliced(firstDash + 1, secondDash - firstDash - 1), 2);
    const QByteArrayView yearDigits = date.sliced(secondDash + 1);
    int year = ReadField(yearDigits, 4);
    if (year < 0 || (yearDigits.size() != 2 && yearDigits.size() != 4))
        return std::nullopt;
    if (yearDigits.size() == 2)
        year += year >= 70 ? 1900 : 2000;

    const QByteArrayView clock = NextToken(line, pos);
    int hour = 0;
    int minute = 0;
    QByteArrayView meridiemText;
    if (!ReadClock(clock, hour, minute, meridiemText))
        return std::nullopt;
    if (meridiemText.isEmpty()) {
        // "03:09 PM" as well as "03:09PM".
        qsizetype next = pos;
        const QByteArrayView token = NextToken(line, next);
        if (char letter = 0; IsMeridiem(token, letter)) {
            meridiemText = token;
            pos = next;
        }
    }
    if (!meridiemText.isEmpty()) {
        char letter = 0;
        if (!IsMeridiem(meridiemText, letter) || hour < 1 || hour > 12)
            return std::nullopt;
        hour = hour % 12 + (letter == 'p' ? 12 : 0);
    }
    const std::optional<CalendarTime> time = MakeTime(year, month, day, hour, minute);
    if (!time)
        return std::nullopt;

    FtpFindRecord record;
    record.LastWrite = *time;
    record.HasListedYear = true;
    const QByteArrayView kind = NextToken(line, pos);
    if (kind == QByteArrayView("<DIR>")) {
        record.IsDirectory = true;
    } else if (kind == QByteArrayView("<JUNCTION>")) {
        record.IsLink = true;
    } else {
        record.Size = ReadGroupedNumber(kind);
        if (record.Size < 0)
            return std::nullopt;
    }

    // IIS puts names in a fixed column, 29 bytes after the start of the time;
    // a name whose leading spaces reach past that column keeps the extra ones.
    // Other layouts are read from the first byte after the blanks.
    const qsizetype kindEnd = EndOf(line, kind);
    const qsizetype firstByte = SkipBlanks(line, kindEnd);
    const qsizetype nameColumn = (clock.data() - line.data()) + 29;
    if (firstByte >= line.size())
        return std::nullopt;
    const qsizetype nameAt = (kindEnd < nameColumn && firstByte > nameColumn) ? nameColumn : firstByte;
    if (!TakeName(record, line.sliced(nameAt)))
        return std::nullopt;
    return record;
}

std::optional<CalendarTime> FtpListParser::InRecentYear(int month, int day, int hour, int minute) const
{
    // MakeTime checks the fields; out-of-range ones find no year or fail there.
    const std::optional<int> year = RecentListedYear(month, day, hour, minute, Now);
    if (!year)
        return std::nullopt;
    return MakeTime(*year, month, day, hour, minute);
}

bool FtpListParser::TakeName(FtpFindRecord& record, QByteArrayView name)
{
    if (record.IsLink) {
        if (const qsizetype arrow = name.indexOf(QByteArrayView(" -> ")); arrow >= 0) {
            record.RawLinkTarget = name.sliced(arrow + 4).toByteArray();
            record.LinkTarget = Names.Decode(record.RawLinkTarget);
            name = name.first(arrow);
        }
    }
    record.RawName = name.toByteArray();
    record.Name = Names.Decode(name, &record.NameEscaped);
    return !record.Name.isEmpty();
}
