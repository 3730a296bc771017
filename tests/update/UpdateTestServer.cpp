/*
 * Runs the update server script as a child process and steers it through files in a temporary
 * folder. Start writes a first answer, launches the script and waits for the port it reports. The
 * Set methods replace answer.json, also while the server runs, and the records of requests and
 * sent bytes are read back from logs in the same folder. Address and Base hold a usable port only
 * between a successful Start and Stop.
 */
#include "UpdateTestServer.h"

#include "support/ReadyLine.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <cstdio>

namespace {

constexpr int ReadyTimeoutMs = 15000;
constexpr int InputEndWaitMs = 3000;
constexpr int KillWaitMs = 5000;

} // namespace

UpdateTestServer::UpdateTestServer() = default;

// Ends the process before the members go: Root is destroyed ahead of Process, and the server still
// works in that folder.
UpdateTestServer::~UpdateTestServer()
{
    Stop();
}

bool UpdateTestServer::Start()
{
    if (!Root.isValid() || !QDir(Root.path()).mkpath(QStringLiteral("files")))
        return Fail(QStringLiteral("no temporary folder"));
    // Written before the launch, so an answer is there from the first request on.
    if (!SetAnswer(200, {}))
        return Fail(QStringLiteral("cannot write the answer"));
    Process = std::make_unique<QProcess>();
    Process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Debian's interpreter, isolated from PYTHON* variables and user site-packages.
    Process->start(QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-I"), QStringLiteral(TARNWELL_UPDATE_TEST_SERVER_SCRIPT), Root.path()});
    QString error;
    Port = AwaitReadyPort(*Process, ReadyTimeoutMs, &error);
    // Port 0 stands for no ready server; Fail then records the reason, stops the process and
    // supplies the false.
    return Port != 0 || Fail(error);
}

void UpdateTestServer::Stop()
{
    Port = 0;
    // Makes a second call harmless, such as the destructor's after an explicit Stop, and covers a
    // Start that failed before the launch.
    if (!Process || Process->state() == QProcess::NotRunning)
        return;
    // The end of its input lets a stalled request go and the server end.
    Process->closeWriteChannel();
    if (Process->waitForFinished(InputEndWaitMs))
        return;
    // Reached when closing the input did not end the server within InputEndWaitMs.
    Process->kill();
    Process->waitForFinished(KillWaitMs);
}

bool UpdateTestServer::Fail(const QString& reason)
{
    Error = QStringLiteral("update test server did not start: ") + reason;
    Stop();
    return false;
}

QString UpdateTestServer::ErrorText() const
{
    return Error;
}

bool UpdateTestServer::WriteAnswer(const QJsonObject& answer)
{
    // Written beside and renamed, so the server never reads half an answer.
    const QString path = Root.filePath(QStringLiteral("answer.json"));
    QFile file(path + QStringLiteral(".new"));
    const QByteArray json = QJsonDocument(answer).toJson();
    if (!file.open(QIODevice::WriteOnly) || file.write(json) != json.size())
        return false;
    file.close();
    // std::rename replaces an existing answer.json in one step, while QFile::rename refuses a
    // target that exists.
    return std::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) == 0;
}

bool UpdateTestServer::SetAnswer(int status, const QString& body, int delayMs)
{
    return WriteAnswer({{QStringLiteral("status"), status}, {QStringLiteral("body"), body}, {QStringLiteral("delay_ms"), delayMs}});
}

bool UpdateTestServer::SetStall()
{
    return WriteAnswer({{QStringLiteral("stall"), true}});
}

bool UpdateTestServer::SetEndlessAnswer(const QString& body)
{
    return WriteAnswer({{QStringLiteral("status"), 200}, {QStringLiteral("body"), body}, {QStringLiteral("endless"), true}});
}

QString UpdateTestServer::Address() const
{
    return QStringLiteral("127.0.0.1:%1").arg(Port);
}

QString UpdateTestServer::Base() const
{
    return QStringLiteral("http://") + Address();
}

QString UpdateTestServer::FilesFolder() const
{
    return Root.filePath(QStringLiteral("files"));
}

QList<QJsonObject> UpdateTestServer::Requests() const
{
    return ReadLog(QStringLiteral("requests.jsonl"));
}

QList<qint64> UpdateTestServer::EndlessBytesSent() const
{
    QList<qint64> sent;
    for (const QJsonObject& entry : ReadLog(QStringLiteral("sent.jsonl")))
        sent.append(entry.value(QStringLiteral("sent")).toInteger());
    return sent;
}

// A log that does not exist yet gives an empty list, so the callers can count entries before the
// first request.
QList<QJsonObject> UpdateTestServer::ReadLog(const QString& name) const
{
    QFile log(Root.filePath(name));
    QList<QJsonObject> requests;
    if (!log.open(QIODevice::ReadOnly))
        return requests;
    while (!log.atEnd()) {
        const QByteArray line = log.readLine().trimmed();
        if (!line.isEmpty())
            requests.append(QJsonDocument::fromJson(line).object());
    }
    return requests;
}
