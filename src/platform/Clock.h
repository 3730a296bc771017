#pragma once

#include <QtGlobal>

#include <functional>

// Seconds since 1970-01-01 UTC. Tables and engines read "now" through one of
// these so that schedule tests can move time without sleeping.
using NowFunction = std::function<qint64()>;

qint64 SystemNow();
