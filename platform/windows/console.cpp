// A GUI program's standard streams: kept when they were handed over (a pipe or a file), else
// the starter's console through AttachConsole.

#include "platform/console.h"

#include <windows.h>

#include <cstdio>
#include <iostream>

namespace qv::platform {

namespace {

// A handle the process was given for that stream: a pipe, a file or a console.
bool handedOver(DWORD which) {
  HANDLE h = ::GetStdHandle(which);
  return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetFileType(h) != FILE_TYPE_UNKNOWN;
}

}  // namespace

void useStartersConsole() {
  const bool out = handedOver(STD_OUTPUT_HANDLE), err = handedOver(STD_ERROR_HANDLE);
  if (out && err) return;
  // Started from Explorer or by a program that gave no streams: nothing to write to.
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
  // The C runtime set its streams up without a handle; they are opened again on the console.
  if (!out && std::freopen("CONOUT$", "w", stdout)) std::cout.clear();
  if (!err && std::freopen("CONOUT$", "w", stderr)) std::cerr.clear();
}

}  // namespace qv::platform
