#include "app/CSyncApp.h"

#include "app/AppTitle.h"
#include "app/QuitSignalWatcher.h"
#include "app/SingleInstance.h"
#include "app/StartMode.h"
#include "app/UpdateSteps.h"
#include "core/AppSettings.h"
#include "service/ServiceMode.h"
#include "ui/CMainDlg.h"
#include "ui/CommandIds.h"
#include "ui/QtChineseTexts.h"

#include <QApplication>
#include <QSessionManager>

#include <cstdio>

namespace {

QStringList ArgumentsOf(int argc, char* argv[])
{
    QStringList arguments;
    for (int index = 0; index < argc; ++index)
        arguments.append(QString::fromLocal8Bit(argv[index]));
    return arguments;
}

const char* const UsageText =
    "Usage: tarnwell [-service | -u PATH | -r | --help | --version]\n"
    "\n"
    "Keeps folders on FTP servers and on this computer in step.\n"
    "\n"
    "  (nothing)    opens the window (needs X11 or Wayland); a second start\n"
    "               brings the first window to the front\n"
    "  -service     runs the jobs as the system service tarnwell.service\n"
    "               (started by systemd, never by hand)\n"
    "  -u PATH      the self-update's install step: puts this program at PATH\n"
    "  -r           the self-update's restart step\n"
    "  --help       shows this text\n"
    "  --version    shows the version\n"
    "\n"
    "Without a display, tarnwell-sync shows, changes and runs the jobs.\n";

// Qt would abort without one; the platform named by QT_QPA_PLATFORM (offscreen) needs none.
bool HasDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

} // namespace

int CSyncApp::InitInstance(int argc, char* argv[])
{
    const QStringList arguments = ArgumentsOf(argc, argv);
    const StartMode mode = StartMode::FromArguments(arguments);
    // The service and the restart step run without a display: they must not make a windowed application.
    if (mode.Mode == StartMode::Service)
        return RunServiceMode(argc, argv);
    if (mode.Mode == StartMode::RestartStep)
        return RunRestartStep(arguments);
    if (mode.Mode == StartMode::Help) {
        std::fputs(UsageText, stdout);
        return 0;
    }
    if (mode.Mode == StartMode::Version) {
        std::fputs("tarnwell " TARNWELL_VERSION "\n", stdout);
        return 0;
    }
    if (!HasDisplay()) {
        std::fputs("tarnwell: no display here (the window needs X11 or Wayland); tarnwell-sync manages the jobs without one\n", stderr);
        return 1;
    }

    QApplication application(argc, argv);
    LoadQtChineseTexts(&application);
    if (mode.Mode == StartMode::UpdateInstall)
        return RunUpdateInstall(arguments);
    SingleInstance instance(InstanceName());
    if (!instance.CheckSingleInstance())
        return 0;
    return RunMainWindow(&instance);
}

int CSyncApp::RunMainWindow(SingleInstance* instance, const QString& jobFilePath)
{
    AppSettings settings;
    const bool mini2Tray = settings.Mini2Tray();
    CMainDlg window(jobFilePath);
    window.SetMini2Tray(mini2Tray);
    if (instance)
        QObject::connect(instance, &SingleInstance::ShowRequested, &window, &CMainDlg::ShowFirstInstance);
    // A kill, a closed terminal and the end of the session save and quit as the exit command does.
    QuitSignalWatcher quitSignals;
    QObject::connect(&quitSignals, &QuitSignalWatcher::QuitRequested, &window,
        [&window] { window.OnCommand(CommandId::Exit); });
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, &window,
        [&window](QSessionManager&) { window.Core().Save(); });
    // A job file it cannot read leaves the window open read-only, saying why.
    window.OpenWindow();
    // The window hides to the status area and the program goes on: only the
    // exit command (or the session's end) ends the event loop.
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(&window, &QDialog::finished, qApp, [] { QCoreApplication::quit(); });
    window.show();
    QApplication::exec();
    // An application asked to quit (the session's end) leaves the window without its exit command.
    if (window.result() != QDialog::Accepted) {
        window.Core().Save();
        window.RememberGeometry();
    }
    if (window.Mini2Tray() != mini2Tray)
        settings.SetMini2Tray(window.Mini2Tray());
    return 0;
}
