/*
 * Times loading and saving a full job file in a temporary folder and prints the fastest, median
 * and slowest round of each. Made-up forms become jobs that fill a table, the table is saved once,
 * and the file is loaded back and checked before timing starts. Loads then go into a fresh table
 * each round, while saves reuse one table and one saver, with a single job toggled before each. A
 * step that fails its check ends the run with exit code 1.
 */
#include "jobs/JobFile.h"
#include "jobs/JobForm.h"
#include "jobs/JobTable.h"
#include "platform/DataProtection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int Rounds = 200;
constexpr int WarmUpRounds = 5;
// The code page the programs pass by default; the file itself is written as UTF-8.
const QByteArray CodePage = QByteArrayLiteral("GBK");

const char* const Hosts[] = {"ftp.bellwick.example", "files.huadong-logistics.example", "192.168.10.20",
    "ftp.cn-north.example", "backup.nas.local", "mirror.shenzhen-office.example"};
const char* const Users[] = {"zhangwei", "liuyang", "backup", "deploy", "wangfang", "ftpuser01"};
const char* const RemoteDirs[] = {"/发布/%1/安装包", "/pub/reports/%1", "/财务/月报/2024年%1月", "/data/exports/batch-%1",
    "/共享文档/项目%1/图纸", "/www/htdocs/site%1/uploads"};
const char* const LocalDirs[] = {"/home/zhangwei/同步/项目%1", "/srv/backup/nightly-%1", "/home/wangfang/文档/财务报表/%1",
    "/var/lib/tarnwell/镜像/%1", "/mnt/共享盘/设计部/图纸%1", "/home/deploy/releases/v2.%1"};

// 99 jobs as a user would have them: Chinese and ASCII paths, both
// directions, a few single files, every interval the dialog allows.
JobForm FormFor(int number)
{
    // Different divisors keep the fields from repeating in step, and the result depends on the
    // number alone, so runs are comparable. Number 14 gives kind 2, tag 15, the third user, local
    // folder 14 / 2 % 6 = 1, port 21, and a single file because 14 % 11 is 3.
    const int kind = number % 6;
    const QString tag = QString::number(number + 1);
    JobForm form;
    form.Host = QString::fromUtf8(Hosts[kind]);
    form.User = QString::fromUtf8(Users[(number / 6) % 6]);
    form.Pass = QStringLiteral("Pw-%1-密码-%2!x").arg(number * 7919).arg(tag);
    form.Port = number % 5 == 0 ? 2121 : 21;
    form.RemoteLocation = QString::fromUtf8(RemoteDirs[kind]).arg(tag);
    form.LocalLocation = QString::fromUtf8(LocalDirs[(number / 2) % 6]).arg(tag);
    form.IsFile = number % 11 == 3;
    if (form.IsFile) {
        form.RemoteLocation += QStringLiteral("/最新版本.zip");
        form.LocalLocation += QStringLiteral("/最新版本.zip");
    }
    form.Hours = quint32(number % 24);
    // Minutes run from 5 to 59, so the interval is at least five minutes even when Hours is 0.
    form.Minutes = quint32(5 + number % 55);
    form.Upload = number % 3 == 1;
    form.Passive = number % 4 != 0;
    form.Enabled = number % 7 != 6;
    return form;
}

struct Figures {
    double Min = 0;
    double Median = 0;
    double Max = 0;
};

// Takes its own copy to sort, and needs at least one value, since front() and back() have no
// meaning on an empty vector. With 200 rounds the median is element 100, the upper of the two
// middle ones.
Figures Summarise(std::vector<double> milliseconds)
{
    std::sort(milliseconds.begin(), milliseconds.end());
    return {milliseconds.front(), milliseconds[milliseconds.size() / 2], milliseconds.back()};
}

void Print(const char* operation, const Figures& figures)
{
    std::printf("  %-12s min %.3f ms, median %.3f ms, max %.3f ms (%d rounds)\n", operation, figures.Min, figures.Median,
        figures.Max, Rounds);
}

// An unreadable file gives an empty array, the same as an empty file.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "bench_jobfile: no temporary folder\n");
        return 1;
    }
    // A machine without a machine id still gets protected passwords.
    if (!DataProtection().IsAvailable()) {
        const QString idPath = folder.filePath(QStringLiteral("machine-id"));
        QFile id(idPath);
        if (!id.open(QIODevice::WriteOnly) || id.write("0123456789abcdef0123456789abcdef\n") <= 0) {
            std::fprintf(stderr, "bench_jobfile: cannot write a machine id\n");
            return 1;
        }
        // Closing flushes the buffered id to disk before the variable points anyone at the file.
        id.close();
        qputenv("TARNWELL_MACHINE_ID_FILE", idPath.toLocal8Bit());
    }
    const QString path = folder.filePath(QStringLiteral("tarnwell.INI"));

    JobTable table;
    for (int number = 0; number < JobTable::MaxJobs; ++number) {
        if (table.StoreJob(FormFor(number).ToJob(table.Now())) < 0) {
            std::fprintf(stderr, "bench_jobfile: job %d found no slot\n", number);
            return 1;
        }
    }
    JobFile saver(table, path, CodePage);
    if (!saver.SaveJobFile() || !saver.ErrorString().isEmpty()) {
        std::fprintf(stderr, "bench_jobfile: first save failed: %s\n", qPrintable(saver.ErrorString()));
        return 1;
    }
    const QByteArray written = ReadAll(path);
    // Taken from the first save and only reported at the end; no check depends on it.
    const int protectedCount = int(written.count("Pass=TWP1:"));

    {
        // Loads into an empty table, so what is compared can only have come from the file. Slot 7
        // stands for the passwords: its text must survive the save and the load.
        JobTable check;
        JobFile loader(check, path, CodePage);
        if (!loader.LoadJobFile() || check.JobCount() != JobTable::MaxJobs || check.Slot(7).Pass != table.Slot(7).Pass) {
            std::fprintf(stderr, "bench_jobfile: the file did not load back its %d jobs\n", JobTable::MaxJobs);
            return 1;
        }
    }

    std::vector<double> loads;
    // Rounds -5 to -1 warm up: they run and are checked like the others, but only rounds from 0 on
    // are recorded. Table and loader are built before the timer starts, so their construction is
    // not counted.
    for (int round = -WarmUpRounds; round < Rounds; ++round) {
        JobTable loaded;
        JobFile loader(loaded, path, CodePage);
        QElapsedTimer timer;
        timer.start();
        const bool ok = loader.LoadJobFile();
        const qint64 elapsed = timer.nsecsElapsed();
        if (!ok || loaded.JobCount() != JobTable::MaxJobs) {
            std::fprintf(stderr, "bench_jobfile: load failed in round %d\n", round);
            return 1;
        }
        if (round >= 0)
            loads.push_back(double(elapsed) / 1e6);
    }

    std::vector<double> saves;
    for (int round = -WarmUpRounds; round < Rounds; ++round) {
        // Round 0 keeps the old bytes, read before the timer starts, to prove below that a save
        // really changes the file. Adding WarmUpRounds to the index keeps it from going negative:
        // round -5 toggles slot 0 and round 0 toggles slot 5.
        const QByteArray before = round == 0 ? ReadAll(path) : QByteArray();
        // One change, so the save has something to write.
        table.ToggleJob((round + WarmUpRounds) % JobTable::MaxJobs);
        QElapsedTimer timer;
        timer.start();
        const bool ok = saver.SaveJobFile();
        const qint64 elapsed = timer.nsecsElapsed();
        if (!ok || !saver.ErrorString().isEmpty()) {
            std::fprintf(stderr, "bench_jobfile: save failed in round %d: %s\n", round, qPrintable(saver.ErrorString()));
            return 1;
        }
        if (round == 0 && ReadAll(path) == before) {
            std::fprintf(stderr, "bench_jobfile: a save after a change wrote nothing\n");
            return 1;
        }
        if (round >= 0)
            saves.push_back(double(elapsed) / 1e6);
    }

    std::printf("Job file: %d jobs, %lld bytes, %d protected passwords, in a temporary folder\n", JobTable::MaxJobs,
        static_cast<long long>(QFileInfo(path).size()), protectedCount);
    Print("LoadJobFile", Summarise(loads));
    Print("SaveJobFile", Summarise(saves));
    std::printf("  (aim: each under 5 ms)\n");
    return 0;
}
