// Pieces of the Windows host exposed for tests and for the window program.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ostrand::win32 {

// The message shown before the program ends because a host function that is
// bound by name is missing (GBK).
std::string MissingFunctionMessage(const std::string& library, const std::string& function);

// From now on a host function bound by name that is missing shows that
// message in a box and ends the process with exit code 1, as the window
// program wants; until then the call that needs it fails with
// ERROR_PROC_NOT_FOUND, as the command line wants.
void EndProgramOnMissingFunction();

// Equal names when case is disregarded, character by character: both GBK
// texts are compared as the characters they encode.
bool SameNameIgnoringCase(std::string_view a, std::string_view b);

// The identifier of the process that TerminateProcessByName ends for name,
// 0 for none: the owner of a top-level window titled name, as
// ownerOfWindowTitled tells it (nullopt when no window has that title, 0 when
// its owner cannot be read), otherwise the first process of that executable
// name in a fresh snapshot.
std::int32_t TerminationTarget(
    const std::string& name,
    const std::function<std::optional<std::int32_t>(const std::string&)>& ownerOfWindowTitled);

}  // namespace ostrand::win32
