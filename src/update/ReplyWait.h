#pragma once

#include <functional>

class QNetworkReply;
class UpdateCancel;

// Runs the calling thread's events until ready() holds or the reply has
// finished. False when the cancel token was raised first (the reply is then aborted).
bool WaitForReply(QNetworkReply& reply, UpdateCancel* cancel, const std::function<bool()>& ready);
