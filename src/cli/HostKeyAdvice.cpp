#include "cli/HostKeyAdvice.h"

#include "cli/CommandOutput.h"
#include "sftp/SftpOutcome.h"

void PrintHostKeyAdvice(const SftpOutcome& outcome, const QString& host)
{
    switch (outcome.Kind) {
    case SftpOutcomeKind::HostKeyUnknown:
        PrintError(QStringLiteral("tarnwell-sync: the host key of %1 is in no known_hosts file: %2\n"
                                  "tarnwell-sync: once you have checked it with the server's owner, give --ssh-host-key %2")
                       .arg(host, outcome.Fingerprint));
        return;
    case SftpOutcomeKind::HostKeyChanged:
        PrintError(QStringLiteral("tarnwell-sync: WARNING: THE HOST KEY OF %1 HAS CHANGED (now %2).\n"
                                  "tarnwell-sync: someone may be posing as the server; neither the login nor a password was sent.\n"
                                  "tarnwell-sync: if the server's owner changed the key, mend known_hosts or the pinned key yourself.")
                       .arg(host, outcome.Fingerprint));
        return;
    default:
        return;
    }
}
