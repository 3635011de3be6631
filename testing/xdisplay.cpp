/*
 * Drives and inspects X windows by building shell commands for xdotool and ImageMagick and parsing
 * what they print. All commands go through readAll: run() trims its text for the lookups, while
 * click() needs the exit status and pixels() the raw bytes. Window ids pass between the functions
 * as strings, from findWindow to the rest, and failures come back as empty or marker values.
 */
#include "testing/xdisplay.h"

#include <sys/wait.h>

#include <cstdio>
#include <thread>

namespace qv::testing {

namespace {

// The command's output; status gets its exit status (-1 when it could not run).
std::string readAll(const std::string& command, int* status = nullptr) {
  std::string out;
  // Set first, so that a failed popen or an end by signal leaves -1.
  if (status) *status = -1;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int st = pclose(p);
  if (status && st != -1 && WIFEXITED(st)) *status = WEXITSTATUS(st);
  return out;
}

// Starts with a space because it is appended right after the window id: crop(5, 7, 10, 20) gives "
// -crop 10x20+5+7 +repage".
std::string crop(int x, int y, int width, int height) {
  return " -crop " + std::to_string(width) + "x" + std::to_string(height) + "+" +
         std::to_string(x) + "+" + std::to_string(y) + " +repage";
}

}  // namespace

// The exit status is dropped, so a failed command shows only as missing output. Unfit for binary
// data, where a last byte of 10 or 32 would be cut off.
std::string run(const std::string& command) {
  std::string out = readAll(command);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    // An empty line has nl == pos and is skipped: "a\n\nb" gives "a" and "b".
    if (nl > pos) out.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

bool waitUntil(const std::function<bool()>& ok, std::chrono::milliseconds timeout,
               std::chrono::milliseconds every) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (ok()) return true;
    std::this_thread::sleep_for(every);
  }
  // Covers a condition that came true during the last sleep, and makes a zero timeout one plain
  // check.
  return ok();
}

// The shell gets the pattern in single quotes, so it must hold none itself.
std::vector<std::string> findWindows(const std::string& titleRegex, bool visibleOnly) {
  std::string out = run(std::string("xdotool search ") + (visibleOnly ? "--onlyvisible " : "") +
                        "--name '" + titleRegex + "' 2>/dev/null");
  return lines(out);
}

std::string findWindow(const std::string& titleRegex, bool visibleOnly) {
  auto ids = findWindows(titleRegex, visibleOnly);
  return ids.empty() ? std::string() : ids.front();
}

int windowPid(const std::string& window) {
  std::string out = run("xdotool getwindowpid " + window + " 2>/dev/null");
  // Anything but digits is refused before stoi, which would throw on it.
  if (out.empty() || out.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stoi(out);
}

std::string windowSize(const std::string& window) {
  // "Geometry: 1200x700" is the line's end.
  std::string out = run("xdotool getwindowgeometry " + window + " 2>/dev/null");
  // 10 is the length of "Geometry: ".
  auto at = out.find("Geometry: ");
  if (at == std::string::npos) return {};
  out = out.substr(at + 10);
  return out.substr(0, out.find('\n'));
}

bool click(const std::string& window, int x, int y) {
  if (window.empty()) return false;
  // xdotool gets both steps in one call, so nothing else of ours comes between the move and the
  // press.
  int status = -1;
  readAll("xdotool mousemove --window " + window + " " + std::to_string(x) + " " +
              std::to_string(y) + " click 1",
          &status);
  return status == 0;
}

Rgb pixel(const std::string& window, int x, int y) {
  auto p = pixels(window, x, y, 1, 1);
  // A failed read gives an Rgb whose valid() is false, so it cannot be mistaken for black.
  return p.empty() ? Rgb{} : p.front();
}

std::vector<Rgb> pixels(const std::string& window, int x, int y, int width, int height) {
  std::string raw = readAll("import -window " + window + crop(x, y, width, height) +
                            " -depth 8 rgb:- 2>/dev/null");
  std::vector<Rgb> out;
  // Three bytes a pixel: a 2x3 rectangle must give exactly 18. A rectangle cut short by the
  // window's edge therefore counts as unreadable rather than giving shifted pixels.
  if (raw.size() != static_cast<std::size_t>(width) * height * 3) return out;
  for (std::size_t i = 0; i < raw.size(); i += 3)
    out.push_back({static_cast<unsigned char>(raw[i]), static_cast<unsigned char>(raw[i + 1]),
                   static_cast<unsigned char>(raw[i + 2])});
  return out;
}

// The path comes back even when no picture could be saved.
std::string screenshot(const std::string& window, const std::string& path) {
  run("import -window " + window + " '" + path + "' 2>/dev/null");
  return path;
}

int colourCount(const std::string& path) {
  // %k is ImageMagick's count of unique colours.
  std::string n = run("convert '" + path + "' -format %k info: 2>/dev/null");
  if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::stoi(n);
}

}  // namespace qv::testing
