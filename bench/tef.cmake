# What the payment journal and the send's guard add to an ordinary send: the journal's lines of a
# first send (the intent flushed to the disk) and the guard's read of a full journal.
add_executable(bench_journal ${CMAKE_CURRENT_LIST_DIR}/tef_journal.cpp)
target_link_libraries(bench_journal PRIVATE kaorvalis_settings kaorvalis_tef Qt6::Core benchmark::benchmark)
