# CMake tool chain for 64-bit Windows with Debian's mingw-w64 (posix threads, so that std::thread and
# std::mutex work), linked statically: the C and C++ runtimes, winpthread, Qt, libcurl and OpenSSL go
# into the executable, which then needs no DLL but Windows' own.
#
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=tools/windows/mingw-w64-x86_64.cmake
#
# The libraries come from the cache that tools/windows/deps.sh (./run windows-deps) fills; this file
# asks that script which of its folders belong to the recipe checked out here.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KAORVALIS_WINDOWS_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KAORVALIS_WINDOWS_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KAORVALIS_WINDOWS_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KAORVALIS_WINDOWS_TRIPLE}-windres)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Test programs run under wine; the caller chooses its WINEPREFIX.
find_program(KAORVALIS_WINE NAMES wine64 wine)
if(KAORVALIS_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${KAORVALIS_WINE})
endif()

set(_kaorvalis_roots /usr/${KAORVALIS_WINDOWS_TRIPLE})
if(DEFINED ENV{KAORVALIS_WINDOWS_DEPS_BUILD})
    # A build of the cache itself: it sees only the libraries it is told to.
    list(APPEND _kaorvalis_roots $ENV{KAORVALIS_WINDOWS_DEPS_BUILD})
else()
    execute_process(
        COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/deps.sh --prefixes
        OUTPUT_VARIABLE _kaorvalis_prefixes
        RESULT_VARIABLE _kaorvalis_result
        OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT _kaorvalis_result EQUAL 0)
        message(FATAL_ERROR "tools/windows/deps.sh --prefixes failed")
    endif()
    string(REPLACE "\n" ";" _kaorvalis_prefixes "${_kaorvalis_prefixes}")
    foreach(_line IN LISTS _kaorvalis_prefixes)
        string(REGEX MATCH "^([a-z]+)=(.*)$" _match "${_line}")
        if(CMAKE_MATCH_2 STREQUAL "")
            message(FATAL_ERROR "The Windows ${CMAKE_MATCH_1} of this recipe is not built yet: run ./run windows-deps")
        endif()
        list(APPEND _kaorvalis_roots ${CMAKE_MATCH_2})
        string(TOUPPER "KAORVALIS_WINDOWS_${CMAKE_MATCH_1}" _name)
        set(${_name} ${CMAKE_MATCH_2})
    endforeach()
    list(APPEND CMAKE_PREFIX_PATH ${KAORVALIS_WINDOWS_OPENSSL} ${KAORVALIS_WINDOWS_CURL} ${KAORVALIS_WINDOWS_QT})
    set(OPENSSL_ROOT_DIR ${KAORVALIS_WINDOWS_OPENSSL})
    set(OPENSSL_USE_STATIC_LIBS ON)
    # Qt's tools (moc, uic, rcc) are the host's, of the same version.
    set(QT_HOST_PATH /usr)
    set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
endif()

# Headers and libraries from the Windows side only; programs from the host.
set(CMAKE_FIND_ROOT_PATH ${_kaorvalis_roots})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
