# The engine's everyday operations on the ERP's TEFMOV grown to a million rows with its seven
# tags: seeks through the CODIGO tag, a first/next walk beside a raw read, a locate no tag covers,
# edits and appends posted one by one, each with the engine's I/O steps per operation, beside
# python3-dbf on a copy of the same rows. bench/compare.sh runs two builds of it on one table.
add_executable(bench_table_ops ${CMAKE_CURRENT_LIST_DIR}/table_ops.cpp)
target_link_libraries(bench_table_ops PRIVATE kaorvalis_settings kaorvalis_table Qt6::Core)
target_compile_definitions(bench_table_ops PRIVATE KAORVALIS_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
