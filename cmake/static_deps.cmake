# The libraries the Linux programs link. With QV_STATIC_DEPS (the release build of make dist)
# every one of them is a static library: Debian's own where it ships one (OpenSSL, zlib, zstd,
# brotli), else the prefix that scripts/setup-linux builds from Debian's sources (curl, libzip,
# woff2, cpp-httplib), with libstdc++ linked in, so a program needs only glibc. The targets
# keep the names the modules already link (PkgConfig::CURL, ZLIB::ZLIB, ...). Without it (the
# test builds) they are Debian's shared libraries from pkg-config.
option(QV_STATIC_DEPS "Link the Linux programs statically against scripts/setup-linux's prefix" OFF)
set(QV_LINUX_DEPS /var/cache/qvlauncher-linux/prefix CACHE PATH
    "The static prefix of scripts/setup-linux (with QV_STATIC_DEPS)")

if(QV_STATIC_DEPS AND NOT WIN32)
  if(QV_SANITIZE)
    message(FATAL_ERROR "QV_STATIC_DEPS is for the release build, not the sanitizer build")
  endif()
  foreach(lib curl zip woff2dec woff2common cpp-httplib)
    if(NOT EXISTS ${QV_LINUX_DEPS}/lib/lib${lib}.a)
      message(FATAL_ERROR "${QV_LINUX_DEPS}/lib/lib${lib}.a is missing: run scripts/setup-linux")
    endif()
  endforeach()
  set(OPENSSL_USE_STATIC_LIBS TRUE)
  set(ZLIB_USE_STATIC_LIBS ON)
  # A build folder configured before without the option has the shared libraries in its cache.
  foreach(var OPENSSL_CRYPTO_LIBRARY OPENSSL_SSL_LIBRARY ZLIB_LIBRARY ZLIB_LIBRARY_RELEASE
              ZLIB_LIBRARY_DEBUG)
    if(DEFINED CACHE{${var}} AND NOT "$CACHE{${var}}" MATCHES "\\.a$")
      unset(${var} CACHE)
    endif()
  endforeach()
  find_package(OpenSSL REQUIRED)
  find_package(ZLIB REQUIRED)
  find_package(Threads REQUIRED)
  # qv_static_lib(TARGET FILE [INCLUDE dir] [DEPS ...]): a static library as an imported target.
  function(qv_static_lib name file)
    cmake_parse_arguments(A "" "INCLUDE" "DEPS" ${ARGN})
    if(NOT IS_ABSOLUTE ${file})
      find_library(QV_STATIC_${file} NAMES lib${file}.a REQUIRED NO_DEFAULT_PATH
                   PATHS ${QV_LINUX_DEPS}/lib /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE})
      set(file ${QV_STATIC_${file}})
    endif()
    add_library(${name} STATIC IMPORTED GLOBAL)
    set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${file})
    if(A_INCLUDE)
      set_target_properties(${name} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${A_INCLUDE})
    endif()
    if(A_DEPS)
      set_target_properties(${name} PROPERTIES INTERFACE_LINK_LIBRARIES "${A_DEPS}")
    endif()
  endfunction()
  set(inc ${QV_LINUX_DEPS}/include)
  qv_static_lib(PkgConfig::ZSTD zstd)
  qv_static_lib(qv_brotlicommon brotlicommon)
  qv_static_lib(qv_brotlidec brotlidec DEPS qv_brotlicommon)
  qv_static_lib(PkgConfig::CURL curl INCLUDE ${inc}
                DEPS OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB Threads::Threads)
  qv_static_lib(PkgConfig::LIBZIP zip INCLUDE ${inc} DEPS ZLIB::ZLIB)
  qv_static_lib(qv_woff2common woff2common DEPS qv_brotlidec)
  qv_static_lib(qv_woff2dec_static woff2dec INCLUDE ${inc} DEPS qv_woff2common)
  qv_static_lib(PkgConfig::CppHttplib cpp-httplib INCLUDE ${inc} DEPS Threads::Threads)
  set_property(TARGET PkgConfig::CURL APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB)
  # libstdc++ goes into each program. libgcc stays the system's libgcc_s: GCC 12's static unwinder
  # calls _dl_find_object, which only glibc 2.35 and later have.
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-static-libstdc++>)
endif()

# qv_static_program(TARGET): what a program linked with QV_STATIC_DEPS carries of its own.
function(qv_static_program target)
  if(QV_STATIC_DEPS AND NOT WIN32)
    # Its static libstdc++ asks glibc for arc4random, which only 2.36 and later have.
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/platform/linux/glibc_compat.c)
  endif()
endfunction()

# woff2's decoder, for the window's splash: static from the prefix with QV_STATIC_DEPS, else
# Debian's shared library.
add_library(qv_woff2dec INTERFACE)
if(TARGET qv_woff2dec_static)
  target_link_libraries(qv_woff2dec INTERFACE qv_woff2dec_static)
elseif(NOT WIN32)
  pkg_check_modules(Woff2Dec REQUIRED IMPORTED_TARGET libwoff2dec)
  target_link_libraries(qv_woff2dec INTERFACE PkgConfig::Woff2Dec)
endif()
