#pragma once

// How system errors and process statuses appear in the hub's log lines and user notices. Any thread.
//
// The debug form names the error's kind, code and system message, so that a log line tells both what
// went wrong and the exact errno: Os { code: 2, kind: NotFound, message: "No such file or directory" }.
// The display form is shorter: No such file or directory (os error 2).

#include <string>
#include <string_view>
#include <system_error>

namespace zo::os {

// "NotFound", "PermissionDenied", "BrokenPipe", ... for an errno value; "Uncategorized" otherwise.
std::string_view os_error_kind(int code);

std::string os_error_debug(int code);
std::string os_error_display(int code);

// The same for an error code of the system category (errno values, as Asio reports them); other
// categories give their own message and value.
std::string error_debug(std::error_code);
std::string error_display(std::error_code);

// A wait status from waitpid: "exit status: 3", or "signal: 9 (SIGKILL)" for a process ended by a
// signal ("signal: 9 (SIGKILL) (core dumped)" when it left a core).
std::string wait_status_text(int status);

}
