# The API client: parse-and-map of a full payment answer, and DetalharPagamento round trips over
# loopback on the reused connection versus a new connection each.
add_executable(bench_api ${CMAKE_CURRENT_LIST_DIR}/api_client.cpp)
target_link_libraries(bench_api PRIVATE kaorvalis_settings kaorvalis_api Qt6::Core benchmark::benchmark
    PkgConfig::HTTPLIB)
