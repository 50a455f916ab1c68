# The table engine on a generated TEFMOV of a million rows: locate without an index against a raw
# read of the same file, open + Last + two Prior, and the grid model's memory.
add_executable(bench_table table_tefmov.cpp)
target_link_libraries(bench_table PRIVATE kaorvalis_settings kaorvalis_table kaorvalis_ui Qt6::Core)
