# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix threads).
# The cross dependencies come from scripts/setup-windows; QV_WIN_DEPS names their prefix.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QV_WIN_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${QV_WIN_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QV_WIN_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QV_WIN_TRIPLE}-windres)
set(CMAKE_AR ${QV_WIN_TRIPLE}-ar)
set(CMAKE_RANLIB ${QV_WIN_TRIPLE}-ranlib)

if(NOT QV_WIN_DEPS)
  if(DEFINED ENV{QV_WIN_DEPS})
    set(QV_WIN_DEPS $ENV{QV_WIN_DEPS})
  else()
    set(QV_WIN_DEPS /var/cache/qvlauncher-win/prefix)
  endif()
endif()
# Pass the prefix on to try_compile projects.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QV_WIN_DEPS)

set(CMAKE_FIND_ROOT_PATH ${QV_WIN_DEPS} /usr/${QV_WIN_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config looks only at the cross prefix.
set(ENV{PKG_CONFIG_LIBDIR} ${QV_WIN_DEPS}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Static runtime: the executables run without MinGW DLLs beside them. The libstdc++.a in
# QV_WIN_DEPS/lib/stdc++ is the compiler's own with tinfo.o's type_info::operator== made weak
# (scripts/setup-windows says why), so the search path puts it ahead of the compiler's.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-static -static-libgcc -static-libstdc++ -L${QV_WIN_DEPS}/lib/stdc++")

# Tests of the cross build run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
