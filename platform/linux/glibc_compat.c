// The static libstdc++ of a build on glibc 2.36 calls arc4random (std::random_device), which
// older glibc lacks. The program's own definition keeps it from asking glibc for GLIBC_2.36;
// like glibc's, it reads the kernel's generator and never fails quietly.
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/random.h>

uint32_t arc4random(void) {
  uint32_t v;
  unsigned char* p = (unsigned char*)&v;
  size_t got = 0;
  while (got < sizeof v) {
    ssize_t n = getrandom(p + got, sizeof v - got, 0);
    if (n > 0)
      got += (size_t)n;
    else if (n < 0 && errno != EINTR)
      abort();
  }
  return v;
}
