#pragma once
// What answering a command may wait on, declared once by whoever owns the command's name.
namespace velmora {

// A command answered from memory is answered at once on the window's thread: the pages poll
// such commands all day, and a trip through another thread would wake two more threads at
// every poll. One that may wait on the disk (a first listing of thousands of entries, icons
// that miss the cache, the layout) is answered away from the window's thread, so the window
// never stalls on it.
enum class CommandWait { FromMemory, MayBlock };

}  // namespace velmora
