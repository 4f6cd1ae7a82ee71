#pragma once

// File names on Linux are bytes; Qt turns them into text through the
// locale's codec, UTF-8, which replaces a byte that is no UTF-8 with
// U+FFFD and so loses the name. The library installs, in place of the
// UTF-8 codec, one that keeps such a byte as U+DC80 + byte and turns it
// back into the same byte: the escape Python uses for file names
// (os.fsencode/os.fsdecode), so that a script's bytes path names the file
// it names. Text that is UTF-8 converts exactly as before.
namespace zrfw::detail {

// Installs the codec once, when the locale's codec is UTF-8; elsewhere it
// changes nothing.
void carryFileNameBytes();

} // namespace zrfw::detail
