/*
 * Sets a one-way flag before signalling, so a woken waiter finds it raised; only the first Cancel
 * emits.
 */
#include "update/UpdateCancel.h"

void UpdateCancel::Cancel()
{
    if (!Raised.exchange(true))
        emit Cancelled();
}

bool UpdateCancel::IsCancelled() const
{
    return Raised.load();
}
