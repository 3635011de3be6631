#include "shell/gtk/module.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// Linux 6.3 and later: a memory file that may be mapped executable even where the system makes
// them non-executable by default (vm.memfd_noexec = 1). Older kernels refuse the flag.
#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

// The modules' bytes, assembled in by CMake (qv_webview41_module.S...).
extern "C" const unsigned char qv_webview41_start[], qv_webview41_end[];
extern "C" const unsigned char qv_webview40_start[], qv_webview40_end[];

namespace qv::shell::gtk {

std::vector<ModuleImage> webViewModules() {
  return {{"qv-web-view-4.1", {qv_webview41_start, qv_webview41_end}},
          {"qv-web-view-4.0", {qv_webview40_start, qv_webview40_end}}};
}

Result<void*> openModule(std::span<const unsigned char> bytes, const std::string& name) {
  int fd = memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_EXEC);
  if (fd < 0 && errno == EINVAL) fd = memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return std::unexpected(Error::text(std::string("memfd_create: ") + strerror(errno)));
  auto fail = [fd](const std::string& what) {
    Error e = Error::text(what + ": " + strerror(errno));
    close(fd);
    return std::unexpected(e);
  };
  for (std::size_t at = 0; at < bytes.size();) {
    ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("write");
    at += static_cast<std::size_t>(n);
  }
  // Nothing can change the bytes between here and the loader's mapping.
  if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
    return fail("F_ADD_SEALS");
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    close(fd);
    return std::unexpected(Error::text(why ? why : "dlopen failed"));
  }
  // Kept open: the loader knows a loaded object by its inode, which a closed memory file would
  // hand on to the next one, and dlopen would answer that with this module.
  return handle;
}

}  // namespace qv::shell::gtk

#ifdef __SANITIZE_ADDRESS__
// The sanitizer runtime follows __tls_get_addr to find threads' dynamic TLS for the leak check,
// and misreads it once glibc has grown a thread's table for the libraries the module brings:
// the check at exit then crashes. Those blocks are WebKit's and GLib's, left out of the leak
// check anyway (cmake/lsan-gtk.supp). Exported by sanitize.map; ASAN_OPTIONS still overrides.
extern "C" const char* __asan_default_options() {
  return "intercept_tls_get_addr=0";
}
#endif
