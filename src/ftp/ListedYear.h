#pragma once

#include <QDateTime>

#include <optional>

// The one rule for what a listing that shows a time of day instead of a year
// means: the most recent year that puts the date no more than a day after
// now (a server whose clock has passed midnight on 31 December gives next
// year's). Empty when no year fits the fields or now is not known.
std::optional<int> RecentListedYear(int month, int day, int hour, int minute, const QDateTime& now);
