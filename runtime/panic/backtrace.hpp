// A backtrace of the calling thread as text, for panic reports with KESTRO_BACKTRACE set.
//
//   stack backtrace:
//      0: kestro_models::tests::patch_grid_uses_valid_convolution_extent()
//                at crates/kestro-models/src/lib:303
//      1: ...
//
// Frames come from the DWARF line tables of the running executable (inlined calls get a frame
// each); a frame without debug information shows its address, "   4: 0x55d0c0ffee10". Frames of
// the panic machinery itself (up to and including begin_panic) are left out, so frame 0 is the
// code that panicked. Without the symbolising library only addresses are shown.
#pragma once

#include <string>

namespace kestro::runtime::detail {

std::string backtrace_text();

// The symbolising library's state (a backtrace_state*), made on first use and kept for the life
// of the process; nullptr without the library or when it cannot read the executable.
void* symbolizer_state();

}  // namespace kestro::runtime::detail
