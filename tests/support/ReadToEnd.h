#pragma once

#include "ftp/FtpClient.h"

#include <QByteArray>

// Reads the client's open transfer to its end into data; a failure when it broke off.
FtpResult ReadToEnd(FtpClient& client, QByteArray* data);
