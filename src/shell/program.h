#pragma once
// The program itself, given its command line as UTF-8 texts (the program's name first). Each
// platform's entry point turns its own command line into these.
#include <string>
#include <vector>

namespace velmora {

int run_program(const std::vector<std::string>& args);

}  // namespace velmora
