// A stand-in for the previous launcher build in the watchdog's tests, a program on every system:
// started again after a rollback, it appends its arguments, one line, to the file QV_RECORD
// names; started as "--sleep MS" it is an old launcher that takes that long to end.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--sleep") {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
    return 0;
  }
  const char* record = std::getenv("QV_RECORD");
  if (!record) return 2;
  std::string line;
  for (int i = 1; i < argc; ++i) line += (i > 1 ? " " : "") + std::string(argv[i]);
  std::ofstream(record, std::ios::binary | std::ios::app) << line << "\n";
  return 0;
}
