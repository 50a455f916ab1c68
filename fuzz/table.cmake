# Table files as the engine meets them: header, field descriptors, records; read every row and
# column, locate, and append a row.
kaorvalis_add_fuzzer(table_open SOURCES table_open.cpp LIBS kaorvalis_table Qt6::Core)
# The engine's own branches guide the fuzzer, not only the driver's. Only fuzz targets are built
# in this tree, and they all link the sanitizer runtimes.
target_compile_options(kaorvalis_table PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
# Index files as the engine meets them beside a sound table: the tag directory, tag headers,
# interior and leaf pages; read, verified, sought through and maintained.
kaorvalis_add_fuzzer(table_index SOURCES table_index.cpp LIBS kaorvalis_table kaorvalis_tef Qt6::Core)
