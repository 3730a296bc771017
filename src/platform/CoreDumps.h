#pragma once

// Keeps the process from leaving a core file (which would hold the saved
// passwords it decrypted) and from being read by other processes of the same
// user through ptrace or /proc. True when both took effect.
bool DisableCoreDumps();
