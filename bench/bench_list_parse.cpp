#include "ftp/FtpListParser.h"

#include <QElapsedTimer>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int LineCount = 100'000;
constexpr int Rounds = 15;

template <typename... Args>
QByteArray Format(const char* format, Args... args)
{
    return QString::asprintf(format, args...).toUtf8();
}

const char* Pick(QRandomGenerator& random, std::initializer_list<const char*> choices)
{
    return choices.begin()[random.bounded(int(choices.size()))];
}

// 1 to 60 bytes of the kinds names hold: letters, digits, dots, dashes and a
// space now and then.
QByteArray RandomName(QRandomGenerator& random)
{
    static const char Alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-  ";
    QByteArray name(1 + random.bounded(60), ' ');
    for (char& c : name)
        c = Alphabet[random.bounded(int(sizeof Alphabet - 1))];
    name[0] = 'f'; // a link name must not start with its own " -> "
    return name;
}

// "ls -l" lines: files, directories and links, recent ones with a time of
// day and older ones with a year, owners by name and by number.
QByteArray UnixReply(QRandomGenerator& random)
{
    QByteArray reply = "total 987654\r\n";
    for (int i = 0; i < LineCount; ++i) {
        const int kind = random.bounded(100);
        const char* mode = kind < 70 ? Pick(random, {"-rw-r--r--", "-rwxr-xr-x", "-rw-rw-r--+"})
            : kind < 90              ? Pick(random, {"drwxr-xr-x", "drwxrwsr-x"})
                                     : "lrwxrwxrwx";
        const char* month = Pick(random, {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"});
        const QByteArray when = random.bounded(2) == 0 ? Format("%2d:%02d", random.bounded(24), random.bounded(60))
                                                       : Format(" %d", 1990 + random.bounded(35));
        reply += Format("%s %3d %-8s %-8s %10lld %s %2d %s ", mode, 1 + random.bounded(30),
            Pick(random, {"root", "ftp", "www-data", "1001", "marketwired"}), Pick(random, {"root", "ftp", "staff", "100"}),
            qint64(random.bounded(1 << 30)) * (kind < 5 ? 64 : 1), month, 1 + random.bounded(28), when.constData());
        reply += RandomName(random);
        if (kind >= 90)
            reply += " -> ../" + RandomName(random);
        reply += "\r\n";
    }
    return reply;
}

// IIS lines: files and directories, 12-hour times, 2-digit years.
QByteArray DosReply(QRandomGenerator& random)
{
    QByteArray reply;
    for (int i = 0; i < LineCount; ++i) {
        const QByteArray size = random.bounded(100) < 80 ? Format("%20lld", qint64(random.bounded(1 << 30)))
                                                         : QByteArray("       <DIR>         ");
        reply += Format("%02d-%02d-%02d  %02d:%02d%s %s ", 1 + random.bounded(12), 1 + random.bounded(28),
            random.bounded(100), 1 + random.bounded(12), random.bounded(60), Pick(random, {"AM", "PM"}), size.constData());
        reply += RandomName(random) + "\r\n";
    }
    return reply;
}

void Measure(const char* title, const QByteArray& reply, const QByteArray& codePage)
{
    FtpListParser parser(codePage, QDateTime::currentDateTime());
    std::vector<double> milliseconds;
    qsizetype records = 0;
    for (int round = 0; round < Rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        const QList<FtpFindRecord> parsed = parser.ParseReply(reply);
        // Freeing the records is the caller's business, outside the time.
        milliseconds.push_back(double(timer.nsecsElapsed()) / 1e6);
        records = parsed.size();
    }
    std::printf("%s, %s names: %d lines, %.1f MB, %lld records\n  rounds (ms):", title, codePage.constData(), LineCount,
        double(reply.size()) / 1e6, static_cast<long long>(records));
    for (const double ms : milliseconds)
        std::printf(" %.2f", ms);
    std::sort(milliseconds.begin(), milliseconds.end());
    const double median = milliseconds[milliseconds.size() / 2];
    std::printf("\n  min %.2f ms, median %.2f ms, %.2f million lines/s at the median\n", milliseconds.front(), median,
        LineCount / median / 1e3);
}

} // namespace

int main()
{
    QRandomGenerator random(20240615);
    const QByteArray unixReply = UnixReply(random);
    Measure("Unix ls -l reply", unixReply, "UTF-8");
    // GBK goes through ICU, as Chinese Windows servers need.
    Measure("Unix ls -l reply", unixReply, "GBK");
    // Lone CR line ends must not make the line search quadratic.
    Measure("Unix ls -l reply with CR line ends", QByteArray(unixReply).replace("\r\n", "\r"), "UTF-8");
    Measure("DOS/IIS reply", DosReply(random), "UTF-8");
    return 0;
}
