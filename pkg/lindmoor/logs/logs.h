// What to look for in a cluster's component logs when it fails: lines that
// point at a root cause, and lines that look like one but are not.
//
// Both expressions are RE2 and match anywhere in a line: test a line with
// re2::RE2::PartialMatch.
#pragma once

#include <re2/re2.h>

namespace lindmoor::logs {

// How many lines of each log are read back from its end.
inline constexpr int lookBackwardsCount = 400;

// Any of the known root-cause patterns.
const re2::RE2& RootCauseRe();
// Lines to pass over even though they match RootCauseRe.
const re2::RE2& IgnoreCauseRe();

// Compiles both; the patterns are built in, so a fault ends the process.
void Init();

}  // namespace lindmoor::logs
