# The structural index on a generated TEFMOV of a million rows with the fixtures' twelve tags:
# locate through the index against a scan, Post and Append with every tag maintained.
add_executable(bench_table_index table_index.cpp)
target_link_libraries(bench_table_index PRIVATE kaorvalis_settings kaorvalis_table kaorvalis_tef Qt6::Core)
