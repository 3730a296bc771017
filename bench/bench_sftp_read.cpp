// Reads one big file from a real sshd on loopback with Tarnwell's SFTP
// client, `sftp -b` and `scp`, alternating them round by round, and prints
// each one's median time and rate. Needs root (the server's throwaway account).
//   bench_sftp_read [MiB (512)] [rounds (3)] [only this client]
#include "sftp/SftpClient.h"
#include "support/SshTestServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>
#include <cstdio>
#include <functional>
#include <map>

namespace {

// Writes the file in 1 MiB blocks of a computed pattern, shifted by 7 from one block to the next:
// byte 1 of block 2 is 31 + 14 = 45. A short write counts as failure.
bool MakeFile(const QString& path, qint64 mebibytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    for (qint64 index = 0; index < mebibytes; ++index) {
        for (qsizetype at = 0; at < block.size(); ++at)
            block[at] = char((at * 31 + index * 7) & 0xff);
        if (file.write(block) != block.size())
            return false;
    }
    return true;
}

bool RunTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // Waits without a time limit, as a big copy may take long. A program that could not be started
    // also lands here, because the wait then returns false. Merged channels put the tool's error
    // output into the message.
    if (!process.waitForFinished(-1) || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), process.readAll().constData());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // Text that is no number converts to 0 and so ends in the usage message below.
    const qint64 mebibytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 512;
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 3;
    if (mebibytes < 1 || rounds < 1) {
        std::fprintf(stderr, "usage: bench_sftp_read [MiB] [rounds]\n");
        return 64;
    }
    // Exit code 77 keeps a machine that cannot run the server apart from a failure (1) and a wrong
    // call (64).
    if (const QString reason = SshTestServer::SkipReason(); !reason.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(reason));
        return 77;
    }
    SshTestServer server;
    if (!server.Start()) {
        std::fprintf(stderr, "%s\n", qPrintable(server.ErrorText()));
        return 1;
    }
    QTemporaryDir local;
    const QString remote = server.Root() + QStringLiteral("/big.bin");
    const QString target = local.filePath(QStringLiteral("big.bin"));
    const QString knownHosts = local.filePath(QStringLiteral("known_hosts"));
    const QString key = server.MakeClientKey(QStringLiteral("bench_key"), {});
    QFile hosts(knownHosts);
    // The source file is written straight into the server's folder, so only the reads go through
    // SSH.
    if (!MakeFile(remote, mebibytes) || key.isEmpty() || !hosts.open(QIODevice::WriteOnly)
        || hosts.write(server.KnownHostsLine()) < 0)
        return 1;
    // The host key line must be on disk before a client opens the file; closing flushes it.
    hosts.close();
    const QString batch = local.filePath(QStringLiteral("batch"));
    QFile batchFile(batch);
    batchFile.open(QIODevice::WriteOnly);
    batchFile.write("get " + QFile::encodeName(remote) + ' ' + QFile::encodeName(target) + '\n');
    batchFile.close();
    // Shared by sftp and scp, which both take the port as a capital -P. BatchMode makes them fail
    // instead of waiting at a prompt nobody answers.
    const QStringList sshOptions {QStringLiteral("-i"), key, QStringLiteral("-o"),
        QStringLiteral("UserKnownHostsFile=") + knownHosts, QStringLiteral("-o"), QStringLiteral("BatchMode=yes"),
        QStringLiteral("-P"), QString::number(server.Port())};
    const QString login = server.User() + QStringLiteral("@127.0.0.1");

    const qint64 size = mebibytes * 1024 * 1024;
    // One session per piece of the file, each on its own thread, writing its piece in place.
    const auto readInPieces = [&](int sessions) {
        // Creates the target empty before any thread starts. The threads open it ReadWrite, which
        // does not truncate, so none wipes out another's piece.
        QFile(target).open(QIODevice::WriteOnly | QIODevice::Truncate);
        std::vector<std::thread> threads;
        std::atomic<bool> failed {false};
        for (int index = 0; index < sessions; ++index) {
            // The index is captured by value because the loop changes it while threads run. The
            // rest is captured by reference, which holds because all threads are joined before
            // this function returns.
            threads.emplace_back([&, index] {
                const qint64 offset = size / sessions * index;
                // The last session takes whatever the division leaves over. With 512 MiB and 4
                // sessions each piece is 128 MiB, the last starting at 384; 1 MiB over 3 sessions
                // would give 349525, 349525 and 349526 bytes.
                const qint64 length = index + 1 == sessions ? size - offset : size / sessions;
                SftpConnectOptions options;
                options.Host = server.Host();
                options.Port = server.Port();
                options.User = server.User();
                options.KeyFile = key;
                options.AgentSocket.clear();
                options.KnownHostsFiles = {knownHosts};
                SftpClient client;
                // Each thread has its own QFile and so its own write position. Seeking beyond the
                // end of the still empty file is allowed; writing there extends it.
                QFile sink(target);
                if (!sink.open(QIODevice::ReadWrite) || !sink.seek(offset)) {
                    failed = true;
                    return;
                }
                SftpOutcome outcome = client.Connect(options);
                if (outcome.IsOk())
                    outcome = client.ReadFile(QFile::encodeName(remote), offset, sink, length).Outcome;
                if (!outcome.IsOk()) {
                    std::fprintf(stderr, "tarnwell: %s\n", qPrintable(SftpOutcomeText(outcome)));
                    failed = true;
                }
            });
        }
        // Joining comes before failed is read, so the result covers every session.
        for (std::thread& thread : threads)
            thread.join();
        return !failed;
    };
    // A std::map runs its entries in name order, not in the order written here: scp first, then
    // the sftp variants, then tarnwell.
    const std::map<QString, std::function<bool()>> clients {
        {QStringLiteral("tarnwell"), [&] { return readInPieces(1); }},
        {QStringLiteral("tarnwell 2 sessions"), [&] { return readInPieces(2); }},
        {QStringLiteral("tarnwell 4 sessions"), [&] { return readInPieces(4); }},
        {QStringLiteral("sftp -b"),
            [&] { return RunTool(QStringLiteral("sftp"), QStringList {QStringLiteral("-q"), QStringLiteral("-b"), batch} + sshOptions + QStringList {login}); }},
        // The cipher and MAC libssh2 negotiates, for a like-for-like figure.
        {QStringLiteral("sftp -b aes128-ctr"),
            [&] { return RunTool(QStringLiteral("sftp"), QStringList {QStringLiteral("-q"), QStringLiteral("-c"), QStringLiteral("aes128-ctr"), QStringLiteral("-o"), QStringLiteral("MACs=hmac-sha2-256"), QStringLiteral("-b"), batch} + sshOptions + QStringList {login}); }},
        {QStringLiteral("scp"),
            [&] { return RunTool(QStringLiteral("scp"), QStringList {QStringLiteral("-q")} + sshOptions + QStringList {login + QLatin1Char(':') + remote, target}); }},
    };
    std::map<QString, QList<double>> seconds;
    for (int round = 0; round < rounds; ++round) {
        for (const auto& [name, run] : clients) {
            // The optional third argument must equal a whole name from the map, so one with spaces
            // has to be quoted in the shell.
            if (argc > 3 && name != QString::fromLocal8Bit(argv[3]))
                continue;
            // Without this, a file left by the previous client could pass the size check below for
            // one that wrote nothing.
            QFile::remove(target);
            QElapsedTimer timer;
            timer.start();
            if (!run())
                return 1;
            // The time covers the whole run: connecting, logging in and, for the tools, starting
            // the process. The size check comes afterwards and is not counted.
            seconds[name] << timer.nsecsElapsed() / 1e9;
            if (QFileInfo(target).size() != size) {
                std::fprintf(stderr, "%s: the file did not arrive whole\n", qPrintable(name));
                return 1;
            }
        }
    }
    std::printf("one file of %lld MiB from sshd on loopback, %d rounds (median)\n", mebibytes, rounds);
    for (auto& [name, times] : seconds) {
        std::sort(times.begin(), times.end());
        // With 3 rounds this is the middle time, with 4 the upper of the two middle ones. 512 MiB
        // in a median of 2 s prints as 256 MiB/s.
        const double median = times[times.size() / 2];
        std::printf("  %-20s %7.2f s  %7.1f MiB/s\n", qPrintable(name), median, mebibytes / median);
    }
    return 0;
}
