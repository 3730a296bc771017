#pragma once

#include <QString>

struct ListingResult;

// After a connect refused for the server's host key, what the user can do:
// the option that trusts an unknown key, or a loud warning for a changed one,
// which no option of ours accepts without the user's own check.
void PrintHostKeyAdvice(const ListingResult& result, const QString& host);
