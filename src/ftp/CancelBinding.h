#pragma once

#include "ftp/CancelToken.h"

class CancelSignal;

// Binds a client's cancel signal to the token of its current run or request:
// cancelling that token raises the signal. Binding the next token lowers the
// signal and lets the earlier token go, so it no longer reaches the client.
class CancelBinding {
public:
    explicit CancelBinding(CancelSignal& signal);
    ~CancelBinding();
    CancelBinding(const CancelBinding&) = delete;
    CancelBinding& operator=(const CancelBinding&) = delete;

    // On the client's thread, while none of its waits polls the signal.
    void Bind(CancelTokenPtr token);

private:
    CancelSignal& Signal;
    CancelTokenPtr Token;
};
