/*
 * Appends block after block until a read fails or gives zero bytes; blocks read before a failure
 * stay in data.
 */
#include "support/ReadToEnd.h"

FtpResult ReadToEnd(FtpClient& client, QByteArray* data)
{
    char buffer[65535];
    for (;;) {
        qint64 count = 0;
        const FtpResult read = client.ReadFile(buffer, sizeof buffer, &count);
        if (!read || count == 0)
            return read;
        data->append(buffer, count);
    }
}
