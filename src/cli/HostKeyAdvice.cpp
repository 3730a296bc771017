/*
 * Explains a refused host key on standard error, with the text chosen by the kind of refusal;
 * without a refusal it prints nothing.
 */
#include "cli/HostKeyAdvice.h"

#include "cli/CommandOutput.h"
#include "core/ListingResult.h"

void PrintHostKeyAdvice(const ListingResult& result, const QString& host)
{
    switch (result.HostKey) {
    case ListingResult::KeyRefusal::Unknown:
        // The two-argument arg() fills both places of %2 in one pass, so a percent sign within the
        // host is not substituted again.
        PrintError(QStringLiteral("tarnwell-sync: the host key of %1 is in no known_hosts file: %2\n"
                                  "tarnwell-sync: once you have checked it with the server's owner, give --ssh-host-key %2")
                       .arg(host, result.Fingerprint));
        return;
    case ListingResult::KeyRefusal::Changed:
        // Unlike an unknown key, a changed one gets no ready-made option to copy.
        PrintError(QStringLiteral("tarnwell-sync: WARNING: THE HOST KEY OF %1 HAS CHANGED (now %2).\n"
                                  "tarnwell-sync: someone may be posing as the server; neither the login nor a password was sent.\n"
                                  "tarnwell-sync: if the server's owner changed the key, mend known_hosts or the pinned key yourself.")
                       .arg(host, result.Fingerprint));
        return;
    case ListingResult::KeyRefusal::None:
        return;
    }
}
