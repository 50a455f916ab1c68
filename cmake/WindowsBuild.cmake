# What the Windows cross build adds to the common one: GoogleTest and RapidJSON from Debian's own
# source and header packages (header-only or built here with the cross compiler), and the parts of
# the tree it builds after the libraries.

# GoogleTest's sources as Debian ships them (libgtest-dev), built for Windows beside our tests.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL) # defines GTest::gtest ...

# RapidJSON is headers only (rapidjson-dev); the host's /usr/include must not reach the cross
# compiler, so only its rapidjson folder is offered, through a folder of its own.
set(KAORVALIS_RAPIDJSON_INCLUDE ${CMAKE_BINARY_DIR}/rapidjson-include)
file(MAKE_DIRECTORY ${KAORVALIS_RAPIDJSON_INCLUDE})
file(CREATE_LINK /usr/include/rapidjson ${KAORVALIS_RAPIDJSON_INCLUDE}/rapidjson SYMBOLIC)

# After the libraries: their tests.
macro(kaorvalis_windows_parts)
    target_include_directories(kaorvalis_api SYSTEM PRIVATE ${KAORVALIS_RAPIDJSON_INCLUDE})
    add_subdirectory(tests)
endmacro()
