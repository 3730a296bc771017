#pragma once

// Service mode: the core without a window, under the service manager.
int StartServiceMode(int argc, char* argv[]);
