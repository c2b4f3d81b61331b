// Sorting ConnectionList by the text of a clicked column.
#pragma once

#include <cstdint>

namespace ostrand {

// Direction of the next sort, shared by all columns: false (descending) at
// start, flipped by every SortByColumn. A refresh leaves it alone. Kept on
// purpose: docs/compatibility.md, "One direction flag for all columns".
extern bool sortAscending;

// Sorts all rows by the text of the column (0..5) in the direction that
// sortAscending holds, then flips it, also for an empty list.
void SortByColumn(int column);

// The list's comparison callback. Its first two arguments are the addresses
// of the two rows' sort texts, as UserSortKey makes them (0 stands for the
// empty text); the third is ignored. Compares under the user's locale, never
// by bytes or as numbers.
// Kept on purpose: docs/compatibility.md, "CompareRowTexts with its three
// parameters" and "Text order of every column, the PID column included".
int CompareRowTexts(std::intptr_t first, std::intptr_t second, std::intptr_t sortParam);

}  // namespace ostrand
