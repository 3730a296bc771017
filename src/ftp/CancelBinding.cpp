/*
 * Keeps one signal attached to at most one token.
 */
#include "ftp/CancelBinding.h"

#include "ftp/CancelSignal.h"

CancelBinding::CancelBinding(CancelSignal& signal)
    : Signal(signal)
{
}

CancelBinding::~CancelBinding()
{
    if (Token)
        Token->Detach(&Signal);
}

void CancelBinding::Bind(CancelTokenPtr token)
{
    if (Token)
        Token->Detach(&Signal);
    // Lowered before Attach, which raises it again if the new token is already cancelled.
    Signal.Reset();
    Token = std::move(token);
    if (Token)
        Token->Attach(&Signal);
}
