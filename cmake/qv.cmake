# Helpers shared by every module.

# qv_library(NAME SOURCES ... DEPS ...): one module = one static library.
function(qv_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_DEPS})
endfunction()

# qv_test(NAME SOURCES ... DEPS ... [TIMEOUT s] [DISPLAY [WINDOWS]]): one GoogleTest binary
# registered with CTest. DISPLAY runs it on an X server of its own (Xvfb) and a private session
# bus (Wine's windows in the Windows build), one such test at a time, so the machine running the
# tests needs no display.
function(qv_test name)
  if(NOT QV_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "DISPLAY;WINDOWS" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
  # Tests of the GTK window belong to the Linux build; one marked WINDOWS runs under Wine too.
  if(A_DISPLAY AND WIN32 AND NOT A_WINDOWS)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 60)
  endif()
  set(env "QV_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(A_DISPLAY)
    find_program(QV_XVFB_RUN xvfb-run REQUIRED)
    set(xvfb ${QV_XVFB_RUN} -a -s "-screen 0 1600x1000x24 -nolisten tcp")
    if(WIN32)
      # Wine draws its windows on the X server; no session bus is needed.
      add_test(NAME ${name} COMMAND ${xvfb} ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${name}>)
      list(APPEND env "QV_WINE_DISPLAY=1")
    else()
      find_program(QV_DBUS_RUN_SESSION dbus-run-session REQUIRED)
      add_test(NAME ${name} COMMAND ${xvfb} ${QV_DBUS_RUN_SESSION} -- $<TARGET_FILE:${name}>)
    endif()
    # Xvfb has no GPU buffers to share, so WebKit draws without DMA-BUF there. GTK and WebKit
    # keep allocations for the life of the process; the leak check leaves those libraries out.
    # The user's data folder of the test's own: what the window leaves there (the file
    # chooser's recent list, the web view's storage, the launcher's menu entry) stays in the
    # build tree.
    list(APPEND env "XDG_DATA_HOME=${CMAKE_CURRENT_BINARY_DIR}/${name}-data")
    list(APPEND env "NO_AT_BRIDGE=1" "GDK_BACKEND=x11" "WEBKIT_DISABLE_DMABUF_RENDERER=1"
         "UBSAN_OPTIONS=print_stacktrace=1"
         "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan-gtk.supp:print_suppressions=0")
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK display)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT} ENVIRONMENT "${env}")
endfunction()

# qv_embed(TARGET NAMESPACE FILES ...): compiles files into the target as a table of
# {name, bytes}, so the executable carries them and needs nothing beside it.
# The generated source defines `const qv::EmbeddedFile* <NAMESPACE>::files()` ending in {nullptr}.
# Names are relative to the module folder, or to the folder given as BASE. A target may hold
# several tables, one per namespace.
function(qv_embed target ns)
  cmake_parse_arguments(A "" "BASE" "" ${ARGN})
  set(base ${CMAKE_CURRENT_SOURCE_DIR})
  if(A_BASE)
    get_filename_component(base ${A_BASE} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  string(MAKE_C_IDENTIFIER ${ns} table)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_${table}_embedded.cpp)
  # The script runs in the binary folder, so it needs absolute paths.
  set(inputs "")
  foreach(f IN LISTS A_UNPARSED_ARGUMENTS)
    get_filename_component(abs ${f} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND inputs ${abs})
  endforeach()
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DNS=${ns} "-DFILES=${inputs}"
            -DBASE=${base} -P ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
    DEPENDS ${inputs} ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
    COMMENT "Embedding files into ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
