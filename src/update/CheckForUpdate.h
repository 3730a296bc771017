#pragma once

#include "update/ClientIdentity.h"
#include "update/UpdateCheckResult.h"
#include "update/UpdateConfig.h"

class UpdateCancel;

// "CheckUpdates" for a check the user asked for, "CheckUpdate" for the silent one.
QString CheckRequestBody(const ClientIdentity& identity, bool byUser, quint32 sessionNumber);

// Asks the update server whether a version newer than the identity's exists.
// cancel may be null.
UpdateCheckResult CheckForUpdate(const ClientIdentity& identity, bool byUser, quint32 sessionNumber,
    const UpdateConfig& config, UpdateCancel* cancel);
