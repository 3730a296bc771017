#pragma once

// How a verified new version takes over.
enum class UpdateHandOver {
    // The windowed program: start the new file in replace mode, then exit.
    LaunchNewProgram,
    // The service: every process it starts stops with it, so the new file is
    // put in place of its own and the service exits to be restarted.
    ReplaceOwnProgram,
};

// The service's exit status after it has replaced its own program file; the
// unit lists it in RestartForceExitStatus= so the new version runs at once.
inline constexpr int UpdateRestartExitStatus = 75;
