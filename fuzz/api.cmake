# Answer text -> JSON -> records. The library is instrumented too, so that coverage guides the
# fuzzer through the reader and the parsers, not only through the entry point.
kaorvalis_fuzz_instrument(kaorvalis_api)
kaorvalis_add_fuzzer(api_answers SOURCES ${CMAKE_CURRENT_LIST_DIR}/api_answers.cpp LIBS kaorvalis_api Qt6::Core)
