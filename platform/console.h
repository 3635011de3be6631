#pragma once

namespace qv::platform {

// Standard output and error for a run that prints lines for whoever started it (--headless).
// The Windows launcher is a GUI program, which the system gives no console: streams that were
// redirected to it (a pipe or a file) stay as they are, and the others go to the console of the
// process that started it, when that has one. Linux programs always have theirs: nothing to do.
void useStartersConsole();

}  // namespace qv::platform
