# Cross build for 64-bit Windows with Debian's mingw-w64 compilers, posix thread model (so that
# std::thread and std::mutex work). Every program is linked statically: it needs no MinGW
# runtime DLL and imports only Windows' own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QORVEX_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${QORVEX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QORVEX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QORVEX_MINGW_TRIPLE}-windres)

# The libraries built from source (scripts/windows-libs) come before the system's mingw folder.
# The preset sets QORVEX_WINDOWS_PREFIX; try_compile projects get it passed on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QORVEX_WINDOWS_PREFIX)
set(CMAKE_FIND_ROOT_PATH ${QORVEX_WINDOWS_PREFIX} /usr/${QORVEX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives only: an import library (.dll.a) would tie the program to a DLL. The platform
# module sets the suffixes in project(), so they are set again right after it.
set(CMAKE_PROJECT_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/mingw-static-libraries.cmake)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Windows 8 and later: cpp-httplib and the console code need its API. windows.h without its
# rarely used parts, whose macros (FindText, min, max) would rename the project's own names.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0602 -DWIN32_LEAN_AND_MEAN -DNOMINMAX")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0602 -DWIN32_LEAN_AND_MEAN -DNOMINMAX")

# pkg-config reads the prefix's .pc files and the mingw folder's, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${QORVEX_WINDOWS_PREFIX}/lib/pkgconfig:/usr/${QORVEX_MINGW_TRIPLE}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Test programs run under Wine (scripts/wine-run); they are listed when ctest runs, not while
# building, so a build needs no Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
