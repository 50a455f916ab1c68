# A launch as the ERP makes it, measured from outside the program with public tools against the
# sandbox over HTTPS: time to the first request (option 8, against curl), peak memory of an
# option-5 launch and the connections one of ten attempts opens. A script, so that what is timed
# is the real executable and nothing links into it.
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/bench_launch
    CONTENT "#!/bin/sh\nexec bash ${CMAKE_CURRENT_LIST_DIR}/launch_bench.sh $<TARGET_FILE:kaorvalis> \
$<TARGET_FILE:orvalis-sandbox> $<TARGET_FILE:kaorvalis-demo-company> \"$@\"\n"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
