/*
 * Runs service manager operations one at a time on a thread of their own, so the caller is not
 * held up by them. Start sets Pending and launches the thread, which queues Deliver back to this
 * object; Deliver clears Pending and emits the signal that fits the operation.
 */
#include "ui/ServiceManagerCall.h"

#include "service/SystemdJournal.h"

#include <QCoreApplication>
#include <QThread>

ServiceManagerCall::ServiceManagerCall(SystemdServiceManager::Options options, QObject* parent)
    : QObject(parent)
    , Settings(std::move(options))
{
    // Qt caches the program's path without a lock, so it is read here rather than on the call's thread.
    if (Settings.ProgramPath.isEmpty())
        Settings.ProgramPath = QCoreApplication::applicationFilePath();
}

ServiceManagerCall::~ServiceManagerCall()
{
    // The thread's code uses this object, which therefore has to outlast it; destruction blocks
    // until a running operation ends.
    if (Thread)
        Thread->wait();
}

SystemdServiceManager::Options ServiceManagerCall::SystemManager()
{
    // The journal keeps no state, so one serves every call.
    static SystemdJournal journal;
    SystemdServiceManager::Options options;
    options.Journal = &journal;
    return options;
}

bool ServiceManagerCall::AskInstalled()
{
    return Start(Operation::AskInstalled);
}

bool ServiceManagerCall::Install()
{
    return Start(Operation::Install);
}

bool ServiceManagerCall::Remove()
{
    return Start(Operation::Remove);
}

bool ServiceManagerCall::Running() const
{
    return Pending;
}

bool ServiceManagerCall::Start(Operation operation)
{
    if (Pending)
        return false;
    // The answer is queued just before the thread ends, so it may still be finishing. A QThread
    // must not be destroyed while it runs, and the reset below destroys it.
    if (Thread)
        Thread->wait();
    Pending = true;
    // The options are copied in, so the thread does not read Settings.
    Thread.reset(QThread::create([this, operation, options = Settings] {
        SystemdServiceManager manager(options);
        SystemdServiceManager::Result result = SystemdServiceManager::Result::Done;
        bool installed = false;
        switch (operation) {
        case Operation::AskInstalled:
            installed = manager.IsInstalled();
            break;
        case Operation::Install:
            result = manager.Install();
            break;
        case Operation::Remove:
            result = manager.Remove();
            break;
        }
        // The answer is handled on the asking thread; it is dropped when this object goes first.
        QMetaObject::invokeMethod(this, [this, operation, result, installed] { Deliver(operation, result, installed); },
            Qt::QueuedConnection);
    }));
    Thread->start();
    return true;
}

void ServiceManagerCall::Deliver(Operation operation, SystemdServiceManager::Result result, bool installed)
{
    // Cleared before the signals, so a receiver can start the next operation right away.
    Pending = false;
    switch (operation) {
    case Operation::AskInstalled:
        emit InstalledKnown(installed);
        break;
    case Operation::Install:
        emit Installed(result);
        break;
    case Operation::Remove:
        emit Removed(result);
        break;
    }
}
