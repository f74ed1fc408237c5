// The fork server's read-only data that relocation wrote (a table of tests is mostly pointers):
// as written pages of a file mapping, every fork copies their page-table entries and every exit
// drops them. Backed by a sealed memory file instead, they are shared with the children, which
// map the few pages they read.
#pragma once

namespace kestro::runner {

// Remaps the relocated read-only part of each loaded object (of 64 KiB or more) onto a private
// mapping of a sealed copy, same bytes at the same addresses; one that cannot be copied stays
// as it is.
void move_written_read_only_data_to_files();

}  // namespace kestro::runner
