#pragma once
// The thread that answers the pages' commands that read files and folders.
#include <functional>
#include <string>

namespace velmora::gtk_shell {

// Runs `answer` on the page-command thread, one job at a time in the order posted, and then
// hands its text to `deliver` on the main loop's thread. The main loop must be running (or
// run later) for `deliver` to be called.
void answer_off_main(std::function<std::string()> answer, std::function<void(std::string)> deliver);

}  // namespace velmora::gtk_shell
