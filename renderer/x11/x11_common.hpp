#pragma once

namespace zo::renderer::x11 {

// An X error is logged as one line instead of ending the program, Xlib's default. Any thread.
void install_error_handler();

}
