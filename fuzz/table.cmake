# Table files as the engine meets them: header, field descriptors, records; read every row and
# column, locate, and append a row.
kaorvalis_add_fuzzer(table_open SOURCES table_open.cpp LIBS kaorvalis_table Qt6::Core)
# The engine's own branches guide the fuzzer, not only the driver's.
kaorvalis_fuzz_instrument(kaorvalis_table)
# Index files as the engine meets them beside a sound table: the tag directory, tag headers,
# interior and leaf pages; read, verified, sought through and maintained.
kaorvalis_add_fuzzer(table_index SOURCES table_index.cpp LIBS kaorvalis_table kaorvalis_tef Qt6::Core)
