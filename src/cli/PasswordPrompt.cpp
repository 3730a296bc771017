/*
 * Gets a secret from the environment or, failing that, from a line typed on the terminal with the
 * echo off. SilentTerminal shares the saved settings and the EchoOff flag with the signal handler,
 * so an interrupted prompt puts the echo back too.
 */
#include "cli/PasswordPrompt.h"

#include <csignal>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace {

// The terminal's settings while the echo is off, for a signal to put back.
termios SavedTerminal {};
volatile sig_atomic_t EchoOff = 0;
constexpr int EndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};

// The default action is restored before raising again, so the signal takes its usual effect
// instead of coming back here.
void RestoreEchoAndRaise(int signalNumber)
{
    if (EchoOff != 0)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &SavedTerminal);
    EchoOff = 0;
    std::signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

// Turns the echo off for its lifetime, and back on however the prompt ends.
class SilentTerminal {
public:
    SilentTerminal()
    {
        if (tcgetattr(STDIN_FILENO, &SavedTerminal) != 0)
            return;
        // The handlers go in after the settings are saved and before the echo goes off, so no
        // signal finds the echo off without a handler.
        for (const int signalNumber : EndingSignals) {
            struct sigaction action {};
            action.sa_handler = RestoreEchoAndRaise;
            sigemptyset(&action.sa_mask);
            sigaction(signalNumber, &action, &Previous[Index(signalNumber)]);
        }
        termios silent = SavedTerminal;
        silent.c_lflag &= ~tcflag_t(ECHO);
        EchoOff = 1;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
        Active = true;
    }
    ~SilentTerminal()
    {
        if (!Active)
            return;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &SavedTerminal);
        EchoOff = 0;
        for (const int signalNumber : EndingSignals)
            sigaction(signalNumber, &Previous[Index(signalNumber)], nullptr);
    }
    SilentTerminal(const SilentTerminal&) = delete;
    SilentTerminal& operator=(const SilentTerminal&) = delete;

private:
    static int Index(int signalNumber)
    {
        // The signal must be one of EndingSignals, or the search runs past the array's end.
        int index = 0;
        while (EndingSignals[index] != signalNumber)
            ++index;
        return index;
    }

    struct sigaction Previous[std::size(EndingSignals)] {};
    bool Active = false;
};

} // namespace

std::optional<QString> ReadPassword(const QString& prompt)
{
    return ReadSecret("TARNWELL_PASSWORD", prompt);
}

std::optional<QString> ReadSecret(const char* environmentVariable, const QString& prompt)
{
    const QByteArray fromEnvironment = qgetenv(environmentVariable);
    // A variable set to nothing counts as unset.
    if (!fromEnvironment.isEmpty())
        return QString::fromLocal8Bit(fromEnvironment);
    // No value means nobody could be asked; an empty answer comes back as an empty string.
    if (!isatty(STDIN_FILENO))
        return std::nullopt;

    std::fputs(prompt.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    QByteArray line;
    {
        const SilentTerminal silent;
        for (int c = std::fgetc(stdin); c != EOF && c != '\n'; c = std::fgetc(stdin))
            line.append(char(c));
    }
    // The user's Enter was not echoed, so the line is ended here.
    std::fputs("\n", stderr);
    if (line.endsWith('\r'))
        line.chop(1);
    return QString::fromLocal8Bit(line);
}
