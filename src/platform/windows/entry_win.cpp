// A windowed program: no console opens with it. The command line is taken in UTF-16 and
// handed on as UTF-8, so a path or option in any script survives; the narrow arguments of
// a C main would be in the ANSI code page.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/windows/wide_text.h"
#include "shell/program.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  std::vector<std::string> args;
  int count = 0;
  if (wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) args.push_back(velmora::win::narrow(argv[i]));
    LocalFree(argv);
  }
  return velmora::run_program(args);
}
