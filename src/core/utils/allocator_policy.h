#pragma once
// How the process's memory allocator keeps freed memory. Lists of thousands of rows (a page of
// sales, a store's stock, a catalogue's texts) take several megabytes each time a screen reads
// them. With the C library's starting thresholds such blocks are mapped fresh from the system and
// handed back when freed, so every read pays one page fault per 4 KiB again; the library raises
// the thresholds by itself only after the first large block happens to be freed, so the same read
// cost two to three times as much before that moment as after it.

namespace allocatorpolicy {

// Blocks up to kMapFrom bytes come from the heap, and up to kKeepBytes of freed memory at the top
// of a heap stay there for the next list instead of going back to the system. Call first thing in
// main(), before any thread starts. Does nothing where the C library offers no such settings.
inline constexpr long kMapFrom = 32L << 20;
inline constexpr long kKeepBytes = 64L << 20;
void apply();

}  // namespace allocatorpolicy
