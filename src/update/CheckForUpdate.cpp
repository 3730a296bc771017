/*
 * Runs one update check from request to verdict. CheckRequestBody wraps the client identity in a
 * small XML text, CWebRequest posts it, UpdateAnswer parses the reply, and CheckForUpdate compares
 * the offered version with the identity's. The byUser flag decides how much is told: a check the
 * user asked for reports failures and an up-to-date program, a silent one leaves the result's
 * initial kind.
 */
#include "update/CheckForUpdate.h"

#include "update/CWebRequest.h"
#include "update/UpdateAnswer.h"

QString CheckRequestBody(const ClientIdentity& identity, bool byUser, quint32 sessionNumber)
{
    // Nothing needs XML escaping, since the inserted parts are hex digits with dashes, a fixed
    // word and a decimal number. A silent check in session 5 ends in
    // <code>CheckUpdate</code><sess>5</sess></root>.
    const QString kind = byUser ? QStringLiteral("CheckUpdates") : QStringLiteral("CheckUpdate");
    // The leading blank is dropped by the request.
    return QStringLiteral(" <root><clnt>") + FormatClientIdentity(identity) + QStringLiteral("</clnt><code>") + kind
        + QStringLiteral("</code><sess>") + QString::number(sessionNumber) + QStringLiteral("</sess></root>");
}

UpdateCheckResult CheckForUpdate(const ClientIdentity& identity, bool byUser, quint32 sessionNumber,
    const UpdateConfig& config, UpdateCancel* cancel)
{
    using Kind = UpdateCheckResult::Kind;
    UpdateCheckResult result;
    result.OwnVersion = identity.OwnVersion();
    const QString address = config.CheckAddress();
    if (address.isEmpty()) {
        result.Result = byUser ? Kind::ChecksOff : Kind::NothingToShow;
        return result;
    }

    CWebRequest request;
    request.Prepare();
    request.SetTimeout(config.TimeoutMs);
    request.SetCancel(cancel);
    request.SetBody(CheckRequestBody(identity, byUser, sessionNumber));
    if (!request.Post(address)) {
        if (byUser) {
            result.Result = Kind::ServerUnreachable;
            result.Reason = request.ErrorText();
        }
        return result;
    }

    const UpdateAnswer answer = UpdateAnswer::FromText(request.ResponseText());
    result.OfferedVersion = answer.OfferedVersion;
    result.PageAddress = answer.PageAddress;
    result.DownloadAddress = answer.DownloadAddress;
    // The packed versions are compared as numbers, and an equal one is not newer. A newer version
    // that is not merely announced also needs a download address beginning with h; without it the
    // initial kind stays, though the version and addresses are filled in.
    if (result.OfferedVersion > result.OwnVersion) {
        if (config.AnnounceOnly)
            result.Result = Kind::NewerVersionAnnounced;
        else if (result.DownloadAddress.startsWith(u'h'))
            result.Result = Kind::NewerVersion;
        return result;
    }
    if (byUser)
        result.Result = Kind::UpToDate;
    return result;
}
