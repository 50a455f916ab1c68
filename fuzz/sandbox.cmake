# Any sequence of requests -> the sandbox's routing, body validation, lifecycle and control
# resources. The library is instrumented so coverage guides the fuzzer through the platform.
kaorvalis_fuzz_instrument(kaorvalis_sandbox)
kaorvalis_add_fuzzer(sandbox_requests SOURCES ${CMAKE_CURRENT_LIST_DIR}/sandbox_requests.cpp
    LIBS kaorvalis_sandbox Qt6::Core)
