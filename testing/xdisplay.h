#pragma once

// What the window tests do on the X server they run on (Xvfb): run a command and read its
// output, find windows by title, click with the real pointer, and read back what the screen
// shows (screenshots, pixels). Everything goes through xdotool and ImageMagick as a user's
// session would see it.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace qv::testing {

// Runs a shell command; its standard output without trailing line feeds and spaces.
std::string run(const std::string& command);
// The non-empty lines of a text (a command's output, a log).
std::vector<std::string> lines(const std::string& text);

// Polls until ok() holds or the time is up (one last look at the end); for waits that a loaded
// machine may stretch.
bool waitUntil(const std::function<bool()>& ok, std::chrono::milliseconds timeout,
               std::chrono::milliseconds every = std::chrono::milliseconds(200));

// The windows whose title matches the regular expression (xdotool's), mapped ones only unless
// asked otherwise; X window ids in decimal.
std::vector<std::string> findWindows(const std::string& titleRegex, bool visibleOnly = true);
// The first of them, or "" when there is none.
std::string findWindow(const std::string& titleRegex, bool visibleOnly = true);
// The process that owns the window (its _NET_WM_PID), or -1.
int windowPid(const std::string& window);
// "WxH" of the window, or "".
std::string windowSize(const std::string& window);

// Moves the pointer to a point of the window and presses the first button; false when there is
// no such window or xdotool failed.
bool click(const std::string& window, int x, int y);

struct Rgb {
  int r = -1, g = -1, b = -1;
  bool valid() const { return r >= 0; }
};

// One pixel of the window (or "root"), read back from the X server.
Rgb pixel(const std::string& window, int x, int y);

// The pixels of a rectangle of the window (row by row); empty when it could not be read.
std::vector<Rgb> pixels(const std::string& window, int x, int y, int width, int height);

// Saves the window (or "root") as a PNG at the path; the path, for a failure's message.
std::string screenshot(const std::string& window, const std::string& path);

// The number of distinct colours in a picture file, 0 when it cannot be read.
int colourCount(const std::string& path);

}  // namespace qv::testing
