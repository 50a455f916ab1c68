# The window's answers during an option-5 launch of three attempts and a consult the platform holds
# for 10 s, asked from outside over the accessibility bus on a private X server, as a screen reader
# asks them: the slowest answer. A script, so that what is measured is the real executable.
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/bench_alive
    CONTENT "#!/bin/sh\nexec bash ${CMAKE_CURRENT_LIST_DIR}/alive_bench.sh $<TARGET_FILE:kaorvalis> \
$<TARGET_FILE:orvalis-sandbox> $<TARGET_FILE:kaorvalis-demo-company> \
${CMAKE_SOURCE_DIR}/tests/ui/atspi_watch.py \"$@\"\n"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
